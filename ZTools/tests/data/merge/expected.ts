<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
    <context>
        <name>MainWindow</name>
        <message>
            <source>Open</source>
            <translation>Ouvrir</translation>
        </message>
        <message>
            <source>Save &amp; close</source>
            <translation>Enregistrer &amp; fermer</translation>
        </message>
        <message>
            <source>Render</source>
            <translation></translation>
        </message>
    </context>
    <context>
        <name>BatchList</name>
        <message>
            <source>Open</source>
            <translation>Ouvrir</translation>
        </message>
        <message>
            <source>Quit</source>
            <translation>Quitter</translation>
        </message>
    </context>
</TS>
