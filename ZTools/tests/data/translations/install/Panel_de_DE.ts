<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>ZTranslationsTest</name>
    <message>
        <source>Panel</source>
        <translation>Panel de_DE install</translation>
    </message>
</context>
</TS>
