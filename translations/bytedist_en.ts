<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru">
<context>
    <name>TForm1</name>
    <message>
        <source>процентное распределение байт в файле.</source>
        <translation>Percentage distribution of bytes in a file</translation>
    </message>
    <message>
        <source>Выбрать файлы</source>
        <translation>Choose files</translation>
    </message>
    <message>
        <source>График</source>
        <translation>Chart</translation>
    </message>
    <message>
        <source>Процентное распределение байт в файле.</source>
        <translation>Percentage distribution of bytes in a file.</translation>
    </message>
    <message>
        <source>Сохранить диаграмму</source>
        <translation>Save diagram</translation>
    </message>
</context>
<context>
    <name>TForm2</name>
    <message>
        <source>Выбор файлов</source>
        <translation>File selection</translation>
    </message>
    <message>
        <source>Выделение</source>
        <extracomment>The check box that ticks or unticks every file of the list.</extracomment>
        <translation>Select all</translation>
    </message>
    <message>
        <source>Готово</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>All files (*.*)</source>
        <extracomment>The name of the filter box&apos;s first entry, which lists every file.</extracomment>
        <translation>All files (*.*)</translation>
    </message>
</context>
</TS>
