#pragma once
// The dump writer behind ZExceptionHandler. Every function here is async-signal-safe: no heap,
// no locks, no stdio, no Qt; only open/write/read/close/lstat/mkdir/chmod and our own number
// formatting, so it may run inside a fault handler.
//
// Dump format (plain text, one item a line, numbers hexadecimal with "0x" unless noted):
//
//   ZEVRA-CRASH-DUMP 1
//   id <dump id>
//   cause signal | request | terminate
//   pid <decimal>
//   tid <decimal>
//   signal <decimal> <name>            (0 NONE for a dump on request)
//   code <decimal>                     (si_code; 0 on request)
//   address 0x...                      (si_addr; 0x0 on request)
//   registers <decimal count>
//   <name> 0x...                       (one line per register of the interrupted context)
//   backtrace <decimal count>
//   #<decimal> 0x...                   (return addresses, innermost first)
//   maps
//   <verbatim copy of /proc/self/maps>
//   end
//
// The dump id is "<16 hex digits: wall-clock nanoseconds>-<8 hex: pid>-<4 hex: counter>".

#include <csignal>
#include <cstddef>
#include <ucontext.h>

namespace zcrash {

enum class Cause { Signal, Request, Terminate };

constexpr std::size_t kIdSize = 16 + 1 + 8 + 1 + 4 + 1; // with the terminating zero
constexpr std::size_t kPathSize = 4096;

// Makes the dump folder private: created with mode 0700 when missing; refused (false) when it
// is not a real directory owned by us; its mode set to 0700 otherwise.
bool preparePrivateFolder(const char* folder);

// Writes a fresh dump id into id (kIdSize bytes).
void makeDumpId(char* id);

// Joins folder, "/", id and ".dmp" into path (kPathSize bytes); false when it does not fit.
bool makeDumpPath(char* path, const char* folder, const char* id);

// Writes the dump file at path (created exclusively, mode 0600, never through a link).
// info and context may be null. Returns whether the whole dump was written.
bool writeDump(const char* path, const char* id, Cause cause, int signalNumber,
               const siginfo_t* info, const ucontext_t* context);

// Loads what backtrace() needs, so that the first use inside a fault handler does not.
void warmUpBacktrace();

} // namespace zcrash
