<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>ZTranslationsTest</name>
    <message>
        <source>Shared</source>
        <translation>Shared fr user</translation>
    </message>
</context>
</TS>
