#pragma once
// Grouping an ordered list of pictures into stacks (runs of consecutive pictures taken from one
// camera position). The records stay the caller's; the stacks made are the caller's too.

#include "records/ImageDef.h"
#include "records/StackDef.h"

#include <QList>
#include <QPointer>

// Stacking modes.
enum StackMode : int {
    StackNone = 0,     // one stack per picture
    StackFixed = 2,    // groups of N pictures
    // any other value: automatic, a new stack whenever an exposure bias repeats
};

// Replaces the content of out by the stacks of pictures. bracketTime is not used. In mode 2 a
// group size below 1 is taken as 1.
void createStacks(QList<StackDef*>& out, const QList<ImageDef*>& pictures, int bracketTime, int mode, int n);
// Stacks of pictures with distinct exposure biases shot less than maxDelay seconds apart; the
// pictures of a stack are sorted by file name.
void createStacksByTime(QList<StackDef*>& out, const QList<ImageDef*>& pictures, int maxDelay);
// Modes 0 and 2 as createStacks; otherwise stacks of a repeating bracket pattern, the pictures
// of each sorted by file name, then the pictures of no pattern one by one. A picture belongs to
// one stack only.
void createStacksByPattern(QList<StackDef*>& out, const QList<ImageDef*>& pictures, int bracketTime, int mode, int n);

// Whether the first file name sorts before the second (code-unit order).
bool lessByFileName(const QPointer<ImageDef>& first, const QPointer<ImageDef>& second);

// Whether pattern matches values from start on (a pattern cut short by the end of the values
// still matches). extra, when given, receives the number of further values that follow one
// repetition before the pattern starts again (0 when it does not).
bool matchesBracketPattern(const QList<double>& values, const QList<double>& pattern, int start, int* extra = nullptr);
