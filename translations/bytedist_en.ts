<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru">
<context>
    <name>bytedist::FileSelectionDialog</name>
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
<context>
    <name>bytedist::MainWindow</name>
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
    <message>
        <source>Таблицы CSV (*.csv)</source>
        <translation>CSV tables (*.csv)</translation>
    </message>
    <message>
        <source>Рисунки PNG (*.png)</source>
        <translation>PNG pictures (*.png)</translation>
    </message>
    <message>
        <source>Копировать сводку</source>
        <translation>Copy summary</translation>
    </message>
    <message>
        <source>Сохранить таблицы (CSV)…</source>
        <translation>Save tables (CSV)…</translation>
    </message>
    <message>
        <source>Сохранить как PNG…</source>
        <translation>Save as PNG…</translation>
    </message>
    <message>
        <source>Точные доли</source>
        <extracomment>Draw each entry&apos;s exact share instead of the shares added up one by one.</extracomment>
        <translation>Exact shares</translation>
    </message>
    <message>
        <source>Столбец: байты %1; пары %2; тройки %3</source>
        <extracomment>The readout&apos;s first line: the entries of the pixel column under the mouse, each as hex with its printable characters, a range as &quot;from – to&quot;.</extracomment>
        <translation>Column: bytes %1; pairs %2; triples %3</translation>
    </message>
    <message>
        <source>Высота курсора: %1 %</source>
        <extracomment>The percentage at the mouse&apos;s height on the diagram&apos;s scale.</extracomment>
        <translation>Cursor height: %1 %</translation>
    </message>
    <message>
        <source>байт %1 «%2»: %3 % (количество %4, накоплено %5 %)</source>
        <extracomment>The tallest entry of the column in one file: %1 hex, %2 its characters, %3 exact percent, %4 how often it occurs, %5 the percent the diagram adds up (the summary&apos;s &quot;accumulated&quot;). The same for pairs and triples.</extracomment>
        <translation>byte %1 “%2”: %3 % (count %4, accumulated %5 %)</translation>
    </message>
    <message>
        <source>пара %1 «%2»: %3 % (количество %4, накоплено %5 %)</source>
        <translation>pair %1 “%2”: %3 % (count %4, accumulated %5 %)</translation>
    </message>
    <message>
        <source>тройка %1 «%2»: %3 % (количество %4, накоплено %5 %)</source>
        <translation>triple %1 “%2”: %3 % (count %4, accumulated %5 %)</translation>
    </message>
    <message>
        <source>байт: —</source>
        <translation>byte: —</translation>
    </message>
    <message>
        <source>пара: —</source>
        <translation>pair: —</translation>
    </message>
    <message>
        <source>тройка: —</source>
        <translation>triple: —</translation>
    </message>
    <message>
        <source>…и ещё файлов: %1</source>
        <extracomment>Closes a readout that lists only the first files: %1 files more.</extracomment>
        <translation>…and %1 more files</translation>
    </message>
    <message>
        <source>%1: прочитано %2 из %3 байт</source>
        <extracomment>While a run reads a file: %1 its name, %2 the bytes read so far, %3 its size in bytes.</extracomment>
        <translation>%1: %2 of %3 bytes read</translation>
    </message>
    <message>
        <source>Энтропия по смещению…</source>
        <extracomment>Opens a window with the entropy of each block of the drawn files against its offset.</extracomment>
        <translation>Entropy by offset…</translation>
    </message>
    <message>
        <source>Карта пар…</source>
        <extracomment>Opens a window with the map of every pair of adjacent bytes of each drawn file.</extracomment>
        <translation>Pair map…</translation>
    </message>
    <message>
        <source>Где встречается</source>
        <extracomment>A submenu: for each drawn file, the byte, pair and triple under the mouse; each opens a window listing the offsets where it occurs.</extracomment>
        <translation>Where it occurs</translation>
    </message>
    <message>
        <source>байт %1 «%2» (количество %3)</source>
        <extracomment>An entry of &quot;Где встречается&quot;: %1 byte, pair or triple in hex, %2 its characters, %3 how often the file holds it.</extracomment>
        <translation>byte %1 “%2” (count %3)</translation>
    </message>
    <message>
        <source>пара %1 «%2» (количество %3)</source>
        <translation>pair %1 “%2” (count %3)</translation>
    </message>
    <message>
        <source>тройка %1 «%2» (количество %3)</source>
        <translation>triple %1 “%2” (count %3)</translation>
    </message>
</context>
<context>
    <name>bytedist::PairMapWindow</name>
    <message>
        <source>Карта пар</source>
        <translation>Pair map</translation>
    </message>
    <message>
        <source>Читается…</source>
        <translation>Reading…</translation>
    </message>
    <message>
        <source>Разница [2] − [1]</source>
        <translation>Difference [2] − [1]</translation>
    </message>
    <message>
        <source>%1   число: %2, доля: %3 %</source>
        <extracomment>Hovering over a pair of a file&apos;s map: %1 the pair in hex and as text, %2 how often it occurs, %3 its exact share in percent.</extracomment>
        <translation>%1   count: %2, share: %3 %</translation>
    </message>
    <message>
        <source>доли равны</source>
        <translation>the shares are equal</translation>
    </message>
    <message>
        <source>разница: %1 %</source>
        <extracomment>Hovering over the difference map: %1 the share of [2] minus the share of [1], in percentage points, with its sign.</extracomment>
        <translation>difference: %1 %</translation>
    </message>
    <message>
        <source>%1   [1]: %2 (%3 %), [2]: %4 (%5 %), %6</source>
        <extracomment>Hovering over the difference map: %1 the pair, %2 and %3 its count and share in file [1], %4 and %5 in file [2], %6 the difference.</extracomment>
        <translation>%1   [1]: %2 (%3 %), [2]: %4 (%5 %), %6</translation>
    </message>
</context>
<context>
    <name>bytedist::OccurrencesWindow</name>
    <message>
        <source>Где встречается</source>
        <translation>Where it occurs</translation>
    </message>
    <message>
        <source>Копировать смещения</source>
        <extracomment>Copies the offsets found (up to 100,000), one per line, to the clipboard.</extracomment>
        <translation>Copy offsets</translation>
    </message>
    <message>
        <source>Ищется…</source>
        <extracomment>While the file is being searched.</extracomment>
        <translation>Searching…</translation>
    </message>
    <message>
        <source>Поиск не удался</source>
        <extracomment>The search ended with an error, which a message box then shows.</extracomment>
        <translation>The search failed</translation>
    </message>
    <message>
        <source>Всего: %1; показаны первые %2</source>
        <extracomment>%1 how often the bytes occur in the file; %2 how many of them are listed.</extracomment>
        <translation>Total: %1; the first %2 shown</translation>
    </message>
    <message>
        <source>Всего: %1</source>
        <translation>Total: %1</translation>
    </message>
    <message>
        <source>Файл изменился с тех пор, как был нарисован: смещения найдены в нынешнем файле, а в таблице было %1.</source>
        <extracomment>The file on disk differs from the one drawn; %1 is the count the table showed.</extracomment>
        <translation>The file has changed since it was drawn: the offsets are those of the file as it is now, while the table counted %1.</translation>
    </message>
</context>
<context>
    <name>bytedist::ProfileWindow</name>
    <message>
        <source>Энтропия по смещению</source>
        <translation>Entropy by offset</translation>
    </message>
    <message>
        <source>Длина блока:</source>
        <translation>Block length:</translation>
    </message>
    <message>
        <source>%1 Б</source>
        <translation>%1 B</translation>
    </message>
    <message>
        <source>%1 КиБ</source>
        <translation>%1 KiB</translation>
    </message>
    <message>
        <source>%1 МиБ</source>
        <translation>%1 MiB</translation>
    </message>
    <message>
        <source>Вычисляется…</source>
        <translation>Computing…</translation>
    </message>
    <message>
        <source>Смещение: 0x%1 (%2)</source>
        <translation>Offset: 0x%1 (%2)</translation>
    </message>
    <message>
        <source>%1h ×%2</source>
        <translation>%1h ×%2</translation>
    </message>
    <message>
        <source>[%1] %2: блок 0x%3–0x%4, энтропия %5 бит; чаще всего: %6</source>
        <translation>[%1] %2: block 0x%3–0x%4, entropy %5 bits; most frequent: %6</translation>
    </message>
    <message>
        <source>[%1] %2: —</source>
        <translation>[%1] %2: —</translation>
    </message>
    <message>
        <source>[%1] %2: энтропия от %3 до %4 бит</source>
        <translation>[%1] %2: entropy %3 to %4 bits</translation>
    </message>
</context>
</TS>
