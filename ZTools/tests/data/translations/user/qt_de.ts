<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>ZTranslationsTest</name>
    <message>
        <source>qt</source>
        <translation>qt de user</translation>
    </message>
</context>
</TS>
