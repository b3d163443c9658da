#include "QuotedValue.h"

#include <algorithm>

QString quotedValue(const QString& value, int limit)
{
    limit = std::max(limit, 2);
    if (value.size() <= limit)
        return value;
    int head = limit / 2;
    int tail = limit - head;
    // A cut between the two halves of a surrogate pair would leave half a character.
    if (head > 0 && value.at(head - 1).isHighSurrogate())
        --head;
    int from = value.size() - tail;
    if (from < value.size() && value.at(from).isLowSurrogate())
        ++from;
    return value.left(head) + QChar(0x2026) + value.mid(from);
}
