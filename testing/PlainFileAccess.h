#pragma once
// While it lives, the calling thread, and every thread it starts meanwhile, is held to the file
// permissions as a plain user is: root's power to read and write past them (the capabilities
// CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH) is left out of the thread's effective set, and
// given back at the end. Without root there is nothing to leave out. So a file of mode 0000 is
// refused with "Permission denied" for real, also to tests that run as root.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ztest {

class PlainFileAccess
{
public:
    PlainFileAccess()
    {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        if (::syscall(SYS_capget, &m_header, m_saved) != 0) {
            m_error = std::strerror(errno);
            return;
        }
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        if (::syscall(SYS_capset, &m_header, reduced) != 0) {
            m_error = std::strerror(errno);
            return;
        }
        m_active = true;
    }
    ~PlainFileAccess()
    {
        if (m_active)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    PlainFileAccess(const PlainFileAccess&) = delete;
    PlainFileAccess& operator=(const PlainFileAccess&) = delete;

    // False when the capabilities could not be changed; error() then tells why.
    bool active() const { return m_active; }
    const char* error() const { return m_error; }

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_active = false;
    const char* m_error = "";
};

} // namespace ztest
