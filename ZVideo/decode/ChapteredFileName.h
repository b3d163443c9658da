#pragma once
// Chaptered names: one recording split by the camera into several chapter files stands as one
// input video under the pseudo name "<chaptered>" path;path;... "</chaptered>". A chapter path
// cannot contain ";".

#include <QString>
#include <QStringList>

// True when the name starts with "<chaptered>" and ends with "</chaptered>", letter case
// ignored; the chapter files need not exist.
bool isChapteredFileName(const QString& name);

// The chapter paths in playing order, empty items dropped; empty for a name that is not
// chaptered.
QStringList splitChapteredFileName(const QString& name);

// A video's name for a message, without folders: a plain path gives its file name, a chaptered
// name its chapters' file names joined by " + ", or for more than three chapters the first one
// followed by "and N more".
QString readableVideoName(const QString& name);
