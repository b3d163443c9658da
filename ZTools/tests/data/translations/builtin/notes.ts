<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>ZTranslationsTest</name>
    <message>
        <source>notes</source>
        <translation>notes builtin</translation>
    </message>
</context>
</TS>
