<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>MainWindow</name>
    <message>
        <location filename="MainWindow.cpp" line="12"/>
        <source>Open</source>
        <translation>Ouvrir</translation>
    </message>
    <message>
        <source>Save &amp; close</source>
        <translation>Enregistrer &amp; fermer</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation type="unfinished">Quitter (ancien)</translation>
    </message>
</context>
<context>
    <name>Other</name>
    <message>
        <source>Quit</source>
        <translation>Quitter</translation>
    </message>
</context>
</TS>
