#pragma once
// The output picture formats a render can write: which bit depths, compression choices and alpha
// handling each offers. Each subclass only sets values.

#include <QObject>
#include <QString>

class FileFormat : public QObject
{
    Q_OBJECT
public:
    enum Flag {
        AllowDepth8 = 0x01,
        AllowDepth16 = 0x02,
        AllowDepth32 = 0x04,
        HasEmbedOption = 0x08,
        HasCompression = 0x10,
        HasAlpha = 0x20,
    };
    Q_DECLARE_FLAGS(Flags, Flag)

    FileFormat() = default;

    QString filter;    // file-dialog filter text shown in the format list
    QString extension; // lower case, without dot
    bool listed = true;
    int depth = 8;
    bool embed = false;
    bool alpha = false;
    Flags flags = AllowDepth8;
    int maxWidth = 2147483647;
    int maxHeight = 2147483647;
};
Q_DECLARE_OPERATORS_FOR_FLAGS(FileFormat::Flags)
Q_DECLARE_METATYPE(FileFormat*)

class FileFormatJPEG : public FileFormat
{
    Q_OBJECT
public:
    FileFormatJPEG();
};

class FileFormatHDR : public FileFormat
{
    Q_OBJECT
public:
    FileFormatHDR();
};

class FileFormatPSD : public FileFormat
{
    Q_OBJECT
public:
    FileFormatPSD();
};

class FileFormatPNG : public FileFormat
{
    Q_OBJECT
public:
    FileFormatPNG();
};

class FileFormatTIFF : public FileFormat
{
    Q_OBJECT
public:
    FileFormatTIFF();
};

class FileFormatEXR : public FileFormat
{
    Q_OBJECT
public:
    FileFormatEXR();
};

class FileFormatZRO : public FileFormat
{
    Q_OBJECT
public:
    FileFormatZRO();
};

class FileFormatDPX : public FileFormat
{
    Q_OBJECT
public:
    FileFormatDPX();
};
