#pragma once
// A value taken from outside (a file name, an attribute's text) as a message quotes it: whole
// when it is short, otherwise its beginning and its end around an ellipsis, so that a message
// about a 350 KB attribute stays a line a user can read.

#include <QString>

// Values up to this many characters are quoted whole.
constexpr int kQuotedValueLimit = 200;

// The value itself when it has at most `limit` characters (UTF-16 units); otherwise about
// limit / 2 characters of its beginning, "…" and about as many of its end, never cutting a
// surrogate pair in two.
QString quotedValue(const QString& value, int limit = kQuotedValueLimit);
