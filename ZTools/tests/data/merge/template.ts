<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="en">
<context>
    <name>MainWindow</name>
    <message>
        <location filename="MainWindow.cpp" line="40"/>
        <source>Open</source>
        <comment>menu entry</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save &amp; close</source>
        <translation></translation>
    </message>
    <message>
        <source>Render</source>
        <translation>stale</translation>
    </message>
</context>
<context>
    <name>BatchList</name>
    <message>
        <source>Open</source>
        <translation></translation>
    </message>
    <message>
        <source>Quit</source>
        <translation></translation>
    </message>
</context>
</TS>
