<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>QCommandLineParser</name>
    <message>
        <source>Displays help on commandline options.</source>
        <translation>Показывает справку о параметрах командной строки.</translation>
    </message>
    <message>
        <source>Displays help including Qt specific options.</source>
        <translation>Показывает справку вместе с параметрами самой Qt.</translation>
    </message>
    <message>
        <source>Usage: %1</source>
        <translation>Использование: %1</translation>
    </message>
    <message>
        <source>[options]</source>
        <translation>[параметры]</translation>
    </message>
    <message>
        <source>Options:</source>
        <translation>Параметры:</translation>
    </message>
    <message>
        <source>Arguments:</source>
        <translation>Аргументы:</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Specify port value for %1</source>
        <translation>Укажите значение порта %1</translation>
    </message>
    <message>
        <source>Unknown port type: %1</source>
        <translation>Неизвестный тип порта: %1</translation>
    </message>
    <message>
        <source>Unknown action menu ident: %1</source>
        <translation>Неизвестный пункт меню действий: %1</translation>
    </message>
    <message>
        <source>Select configuration file</source>
        <translation>Выберите файл конфигурации</translation>
    </message>
    <message>
        <source>Variable %1, containing name of the address assignment macro, required</source>
        <translation>Требуется переменная %1 с именем макроса назначения адресов</translation>
    </message>
    <message>
        <source>Unable to assign the address %1 to %2 devices at once: select one device, or assign addresses in sequence.</source>
        <translation>Невозможно назначить адрес %1 сразу %2 устройствам: выберите одно устройство или назначьте адреса по порядку.</translation>
    </message>
    <message>
        <source>Assign addresses</source>
        <translation>Назначение адресов</translation>
    </message>
    <message>
        <source>Variable %1, containing name of the continuous scan macro, requied</source>
        <translation>Требуется переменная %1 с именем макроса непрерывного поиска</translation>
    </message>
    <message>
        <source>No subnet mask is chosen; the subnet mask is not changed</source>
        <translation>Маска подсети не выбрана; маска подсети не изменена</translation>
    </message>
    <message>
        <source>Unknown subnet mask in application settings: %1</source>
        <translation>Неизвестная маска подсети в настройках программы: %1</translation>
    </message>
    <message>
        <source>Unknown menu option ident: %1</source>
        <translation>Неизвестный пункт меню параметров: %1</translation>
    </message>
</context>
<context>
    <name>about</name>
    <message>
        <source>About</source>
        <translation>О программе</translation>
    </message>
    <message>
        <source>Capabilities</source>
        <translation>Возможности</translation>
    </message>
    <message>
        <source>Parameter</source>
        <translation>Параметр</translation>
    </message>
    <message>
        <source>Value</source>
        <translation>Значение</translation>
    </message>
    <message>
        <source>Plugins</source>
        <translation>Модули</translation>
    </message>
    <message>
        <source>Plugin</source>
        <translation>Модуль</translation>
    </message>
    <message>
        <source>File</source>
        <translation>Файл</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Состояние</translation>
    </message>
    <message>
        <source>&amp;copy; Korbel. &lt;a href=&quot;https://korbel.example/&quot;&gt;korbel.example&lt;/a&gt;</source>
        <translation>&amp;copy; Korbel. &lt;a href=&quot;https://korbel.example/&quot;&gt;korbel.example&lt;/a&gt;</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Версия</translation>
    </message>
    <message>
        <source>Platform</source>
        <translation>Платформа</translation>
    </message>
    <message>
        <source>Experimental edition</source>
        <translation>Экспериментальная версия</translation>
    </message>
    <message>
        <source>Designed for batch updating the firmware for IP cameras and video recorders of the Korbel company.</source>
        <translation>Предназначена для пакетного обновления прошивок IP-камер и видеорегистраторов компании Korbel.</translation>
    </message>
    <message>
        <source>yes</source>
        <translation>да</translation>
    </message>
    <message>
        <source>no</source>
        <translation>нет</translation>
    </message>
</context>
<context>
    <name>apply_pack</name>
    <message>
        <source>Applying firmware packages</source>
        <translation>Применение пакетов прошивок</translation>
    </message>
    <message>
        <source>Firmware packages:</source>
        <translation>Пакеты прошивок:</translation>
    </message>
    <message>
        <source>Target devices:</source>
        <translation>Устройства:</translation>
    </message>
</context>
<context>
    <name>batch_run</name>
    <message>
        <source>cannot watch for SIGINT and SIGTERM (%1): a signal ends the run at once</source>
        <translation>невозможно следить за SIGINT и SIGTERM (%1): сигнал сразу завершит работу</translation>
    </message>
    <message>
        <source>only the first task file is used; %1 is ignored</source>
        <translation>используется только первый файл заданий; %1 пропущен</translation>
    </message>
    <message>
        <source>%1 line %2 skipped: %3</source>
        <translation>%1, строка %2 пропущена: %3</translation>
    </message>
    <message>
        <source>cannot read the task file %1: %2</source>
        <translation>невозможно прочитать файл заданий %1: %2</translation>
    </message>
    <message>
        <source>no device to run in %1</source>
        <translation>в %1 нет устройств для обработки</translation>
    </message>
    <message numerus="yes">
        <source>%n device(s) left undone by the stop:</source>
        <translation>
            <numerusform>%n устройство не обработано из-за остановки:</numerusform>
            <numerusform>%n устройства не обработаны из-за остановки:</numerusform>
            <numerusform>%n устройств не обработано из-за остановки:</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n device(s) failed for another cause:</source>
        <translation>
            <numerusform>%n устройство не обновлено по другой причине:</numerusform>
            <numerusform>%n устройства не обновлены по другой причине:</numerusform>
            <numerusform>%n устройств не обновлено по другой причине:</numerusform>
        </translation>
    </message>
    <message>
        <source>  %1: %2</source>
        <translation>  %1: %2</translation>
    </message>
    <message>
        <source>second signal: ending at once; uploads under way are cut off</source>
        <translation>второй сигнал: немедленное завершение; идущие передачи прерываются</translation>
    </message>
    <message numerus="yes">
        <source>%n device(s) cut off by the second signal:</source>
        <translation>
            <numerusform>%n устройство прервано вторым сигналом:</numerusform>
            <numerusform>%n устройства прерваны вторым сигналом:</numerusform>
            <numerusform>%n устройств прервано вторым сигналом:</numerusform>
        </translation>
    </message>
    <message>
        <source>%1: stopping; devices not started yet are left undone, uploads and installs under way may end and flashed devices are still confirmed (a second signal ends at once and leaves them unconfirmed)</source>
        <translation>%1: остановка; ещё не начатые устройства остаются необработанными, идущие передачи и установки могут завершиться, а прошитые устройства ещё подтверждаются (второй сигнал завершает сразу и оставляет их неподтверждёнными)</translation>
    </message>
</context>
<context>
    <name>caps</name>
    <message>
        <source>Linux 64 bit</source>
        <translation>Linux 64 бит</translation>
    </message>
    <message>
        <source>%1.%2, build #%3</source>
        <translation>%1.%2, сборка №%3</translation>
    </message>
</context>
<context>
    <name>client::client</name>
    <message>
        <source>no update service address is set</source>
        <translation>адрес службы обновлений не задан</translation>
    </message>
    <message>
        <source>no address for the request could be made</source>
        <translation>не удалось составить адрес запроса</translation>
    </message>
    <message>
        <source>the service&apos;s answer exceeds its size limit</source>
        <translation>ответ службы превышает допустимый размер</translation>
    </message>
    <message>
        <source>the service&apos;s answer did not end in time</source>
        <translation>ответ службы не завершился вовремя</translation>
    </message>
    <message>
        <source>no thread could be started for the service&apos;s requests</source>
        <translation>не удалось запустить поток для запросов к службе</translation>
    </message>
    <message>
        <source>the update service&apos;s answer stopped: nothing more came within %1 s</source>
        <translation>ответ службы обновлений прервался: за %1 с больше ничего не пришло</translation>
    </message>
    <message>
        <source>no answer from the update service within %1 s</source>
        <translation>нет ответа службы обновлений за %1 с</translation>
    </message>
    <message>
        <source>the update service answered with HTTP status %1 %2</source>
        <translation>служба обновлений ответила кодом HTTP %1 %2</translation>
    </message>
</context>
<context>
    <name>cmd_processor</name>
    <message>
        <source>Processing limit reached (%1)</source>
        <translation>Достигнут предел обработки (%1)</translation>
    </message>
    <message>
        <source>aliases</source>
        <translation>псевдонимы</translation>
    </message>
    <message>
        <source>Unknown command: %1</source>
        <translation>Неизвестная команда: %1</translation>
    </message>
    <message>
        <source>Unknown subcommand for %1: %2</source>
        <translation>Неизвестная подкоманда для %1: %2</translation>
    </message>
    <message>
        <source>Subcommand required for %1. Type %1.? to view available variants.</source>
        <translation>Для %1 требуется подкоманда. Введите %1.?, чтобы увидеть доступные варианты.</translation>
    </message>
    <message>
        <source>Not enough arguments. Expected: %1</source>
        <translation>Недостаточно аргументов. Ожидается: %1</translation>
    </message>
    <message>
        <source>conditionals</source>
        <translation>условия</translation>
    </message>
    <message>
        <source>%1 is now alias for &quot;%2&quot;</source>
        <translation>%1 теперь псевдоним для &quot;%2&quot;</translation>
    </message>
    <message>
        <source>%1 set to &quot;%2&quot;</source>
        <translation>%1 = &quot;%2&quot;</translation>
    </message>
    <message>
        <source>Internal error: incorrect command</source>
        <translation>Внутренняя ошибка: неверная команда</translation>
    </message>
    <message>
        <source>Unsupported value: %1</source>
        <translation>Неподдерживаемое значение: %1</translation>
    </message>
    <message>
        <source>variables</source>
        <translation>переменные</translation>
    </message>
    <message>
        <source>argument as the next subcommand</source>
        <translation>аргумент в качестве следующей подкоманды</translation>
    </message>
    <message>
        <source>No subcommands</source>
        <translation>Подкоманд нет</translation>
    </message>
    <message>
        <source>Variable resolution depth (%1) reached for %2</source>
        <translation>Достигнута глубина подстановки переменных (%1) для %2</translation>
    </message>
    <message>
        <source>Max amount of variables per line (%1) reached for %2</source>
        <translation>Достигнуто наибольшее число переменных в строке (%1) для %2</translation>
    </message>
    <message>
        <source>Variable not found: %1</source>
        <translation>Переменная не найдена: %1</translation>
    </message>
    <message>
        <source>file name</source>
        <translation>имя файла</translation>
    </message>
    <message>
        <source>host</source>
        <translation>узел</translation>
    </message>
    <message>
        <source>identifier</source>
        <translation>идентификатор</translation>
    </message>
    <message>
        <source>line</source>
        <translation>строка</translation>
    </message>
    <message>
        <source>list</source>
        <translation>список</translation>
    </message>
    <message>
        <source>password</source>
        <translation>пароль</translation>
    </message>
    <message>
        <source>port</source>
        <translation>порт</translation>
    </message>
    <message>
        <source>subnet</source>
        <translation>подсеть</translation>
    </message>
    <message>
        <source>type</source>
        <translation>тип</translation>
    </message>
    <message>
        <source>URL</source>
        <translation>URL</translation>
    </message>
    <message>
        <source>user</source>
        <translation>пользователь</translation>
    </message>
    <message>
        <source>value</source>
        <translation>значение</translation>
    </message>
</context>
<context>
    <name>cmdline</name>
    <message>
        <source>Command line</source>
        <translation>Командная строка</translation>
    </message>
    <message>
        <source>Main toolbar</source>
        <translation>Основная панель</translation>
    </message>
    <message>
        <source>Load script file...</source>
        <translation>Загрузить файл сценария...</translation>
    </message>
    <message>
        <source>Save script file...</source>
        <translation>Сохранить файл сценария...</translation>
    </message>
    <message>
        <source>Copy output</source>
        <translation>Копировать вывод</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Очистить</translation>
    </message>
    <message>
        <source>Unable to keep the picture %1: %2</source>
        <translation>Невозможно сохранить изображение %1: %2</translation>
    </message>
    <message>
        <source>Executing: %1 / %2</source>
        <translation>Выполнение: %1 / %2</translation>
    </message>
    <message>
        <source>Ready</source>
        <translation>Готово</translation>
    </message>
    <message>
        <source>Macro playback: %1</source>
        <translation>Воспроизведение макроса: %1</translation>
    </message>
    <message>
        <source>Recording macro: %1</source>
        <translation>Запись макроса: %1</translation>
    </message>
    <message>
        <source>Select script file</source>
        <translation>Выберите файл сценария</translation>
    </message>
    <message>
        <source>Saving script file</source>
        <translation>Сохранение файла сценария</translation>
    </message>
    <message>
        <source>Script saving error</source>
        <translation>Ошибка сохранения сценария</translation>
    </message>
    <message>
        <source>Unable to save script %1:
%2</source>
        <translation>Невозможно сохранить сценарий %1:
%2</translation>
    </message>
</context>
<context>
    <name>command_executor</name>
    <message>
        <source>%1 needs the program&apos;s window, which batch mode does not have</source>
        <translation>Для %1 нужно окно программы, которого нет в пакетном режиме</translation>
    </message>
    <message>
        <source>Specified macro %1 does not exists.</source>
        <translation>Указанный макрос %1 не существует.</translation>
    </message>
    <message>
        <source>Runtime message: %1</source>
        <translation>Сообщение среды выполнения: %1</translation>
    </message>
    <message>
        <source>Runtime error: %1</source>
        <translation>Ошибка среды выполнения: %1</translation>
    </message>
    <message>
        <source>Loaded %1 plugins</source>
        <translation>Загружено модулей: %1</translation>
    </message>
    <message>
        <source>Plugin %1 command integration error</source>
        <translation>Ошибка подключения команд модуля %1</translation>
    </message>
    <message>
        <source>Plugin %1 initialization error</source>
        <translation>Ошибка инициализации модуля %1</translation>
    </message>
    <message>
        <source>Initialized %1 plugins</source>
        <translation>Инициализировано модулей: %1</translation>
    </message>
    <message>
        <source>Macro&gt;</source>
        <translation>Макрос&gt;</translation>
    </message>
    <message>
        <source>Unable to open script %1: %2</source>
        <translation>Невозможно открыть сценарий %1: %2</translation>
    </message>
    <message>
        <source>Loaded script: %1</source>
        <translation>Загружен сценарий: %1</translation>
    </message>
    <message>
        <source>Bad plugin ident: %1</source>
        <translation>Неверный идентификатор модуля: %1</translation>
    </message>
    <message>
        <source>Plugin action %1 failed</source>
        <translation>Действие модуля %1 не выполнено</translation>
    </message>
    <message>
        <source>Executing command</source>
        <translation>Выполнение команды</translation>
    </message>
    <message>
        <source>Unable to clear the list: the queue is running</source>
        <translation>Невозможно очистить список: очередь выполняется</translation>
    </message>
    <message>
        <source>Too many devices, reduce the number of selected devices by %1.</source>
        <translation>Слишком много устройств, уменьшите число выбранных устройств на %1.</translation>
    </message>
    <message>
        <source>Too many devices</source>
        <translation>Слишком много устройств</translation>
    </message>
    <message>
        <source>Reduce the number of selected devices by %1.</source>
        <translation>Уменьшите число выбранных устройств на %1.</translation>
    </message>
    <message>
        <source>Start address is out of range.</source>
        <translation>Начальный адрес вне допустимого диапазона.</translation>
    </message>
    <message>
        <source>Out of range</source>
        <translation>Вне диапазона</translation>
    </message>
    <message>
        <source>Unable to assign addresses for %1 devices from the specified address range.
Lower the start address to %2?</source>
        <translation>Невозможно назначить адреса %1 устройствам из указанного диапазона.
Уменьшить начальный адрес до %2?</translation>
    </message>
    <message>
        <source>Unknown registration type: %1</source>
        <translation>Неизвестный тип регистрации: %1</translation>
    </message>
    <message>
        <source>Device registration is disabled.</source>
        <translation>Регистрация устройств отключена.</translation>
    </message>
    <message>
        <source>Unable get IP- or MAC-address: IP %1, MAC %2.</source>
        <translation>Невозможно получить IP- или MAC-адрес: IP %1, MAC %2.</translation>
    </message>
    <message>
        <source>Registration error for %1</source>
        <translation>Ошибка регистрации для %1</translation>
    </message>
    <message>
        <source>Failed to load plugin %1.</source>
        <translation>Не удалось загрузить модуль %1.</translation>
    </message>
    <message>
        <source>Failed to register plugin %1.</source>
        <translation>Не удалось зарегистрировать модуль %1.</translation>
    </message>
    <message>
        <source>Loaded plugin %1.</source>
        <translation>Загружен модуль %1.</translation>
    </message>
    <message>
        <source>No such plugin: %1.</source>
        <translation>Нет такого модуля: %1.</translation>
    </message>
    <message>
        <source>Failed to unregister plugin %1.</source>
        <translation>Не удалось снять регистрацию модуля %1.</translation>
    </message>
    <message>
        <source>Failed to unload plugin %1.</source>
        <translation>Не удалось выгрузить модуль %1.</translation>
    </message>
    <message>
        <source>Unloaded plugin %1.</source>
        <translation>Выгружен модуль %1.</translation>
    </message>
    <message>
        <source>Event attachment command requires specifying a type of action</source>
        <translation>Для привязки к событию нужно указать тип действия</translation>
    </message>
    <message>
        <source>This event action is not supported</source>
        <translation>Такое действие для события не поддерживается</translation>
    </message>
    <message>
        <source>Event handler attached for %1</source>
        <translation>Обработчик привязан к %1</translation>
    </message>
    <message>
        <source>Failed to detach event %1 with arguments %2.</source>
        <translation>Не удалось отвязать событие %1 с аргументами %2.</translation>
    </message>
    <message>
        <source>Unable to download from %1</source>
        <translation>Невозможно загрузить с %1</translation>
    </message>
    <message>
        <source>File %1 successfully downloaded as %2</source>
        <translation>Файл %1 успешно загружен как %2</translation>
    </message>
    <message>
        <source>Sound queue should be set in pairs.</source>
        <translation>Звуковая очередь задаётся парами.</translation>
    </message>
    <message>
        <source>Unknown check mode: %1</source>
        <translation>Неизвестный режим проверки: %1</translation>
    </message>
    <message>
        <source>Skipping unknown device: %1</source>
        <translation>Пропуск неизвестного устройства: %1</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Готово</translation>
    </message>
    <message>
        <source>Unable to use cache as firmware package</source>
        <translation>Кэш нельзя использовать как пакет прошивок</translation>
    </message>
    <message>
        <source>Error loading firmware package</source>
        <translation>Ошибка загрузки пакета прошивок</translation>
    </message>
    <message>
        <source>Error loading firmware package %1: %2</source>
        <translation>Ошибка загрузки пакета прошивок %1: %2</translation>
    </message>
    <message>
        <source>No target devices available</source>
        <translation>Нет подходящих устройств</translation>
    </message>
    <message>
        <source>Error applying firmware package</source>
        <translation>Ошибка применения пакета прошивок</translation>
    </message>
    <message>
        <source>Command disabled</source>
        <translation>Команда отключена</translation>
    </message>
    <message>
        <source>Previous values</source>
        <translation>Прежние значения</translation>
    </message>
    <message>
        <source>Variable %1 not found</source>
        <translation>Переменная %1 не найдена</translation>
    </message>
    <message>
        <source>Variable %1 deleted</source>
        <translation>Переменная %1 удалена</translation>
    </message>
    <message>
        <source>Alias %1 not found</source>
        <translation>Псевдоним %1 не найден</translation>
    </message>
    <message>
        <source>Alias %1 removed</source>
        <translation>Псевдоним %1 удалён</translation>
    </message>
    <message>
        <source>No such recording</source>
        <translation>Нет такой записи</translation>
    </message>
    <message>
        <source>Unable to remove macro %1</source>
        <translation>Невозможно удалить макрос %1</translation>
    </message>
    <message>
        <source>Removed macro: %1</source>
        <translation>Удалён макрос: %1</translation>
    </message>
    <message>
        <source>Unknown setting: %1</source>
        <translation>Неизвестная настройка: %1</translation>
    </message>
    <message>
        <source>Unknown menu: %1</source>
        <translation>Неизвестное меню: %1</translation>
    </message>
    <message>
        <source>IP-address</source>
        <translation>IP-адрес</translation>
    </message>
    <message>
        <source>Submask</source>
        <translation>Маска подсети</translation>
    </message>
    <message>
        <source>Port name</source>
        <translation>Имя порта</translation>
    </message>
    <message>
        <source>Port value</source>
        <translation>Значение порта</translation>
    </message>
    <message>
        <source>Task not found</source>
        <translation>Задание не найдено</translation>
    </message>
    <message>
        <source>Invalid address: %1</source>
        <translation>Неверный адрес: %1</translation>
    </message>
    <message>
        <source>Unsufficient arguments, expected %1-%2: %3</source>
        <translation>Недостаточно аргументов, ожидается %1-%2: %3</translation>
    </message>
    <message>
        <source>Unable to clear task list: some tasks are still running</source>
        <translation>Невозможно очистить список заданий: некоторые задания ещё выполняются</translation>
    </message>
    <message>
        <source>Explaining %1 ...</source>
        <translation>Описание %1 ...</translation>
    </message>
    <message>
        <source>Total tasks: %1</source>
        <translation>Всего заданий: %1</translation>
    </message>
    <message>
        <source>The queue is busy, unable to scan</source>
        <translation>Очередь занята, поиск невозможен</translation>
    </message>
    <message>
        <source>Scanning...</source>
        <translation>Поиск...</translation>
    </message>
    <message>
        <source>Devices found</source>
        <translation>Найдено устройств</translation>
    </message>
    <message>
        <source>Unknown search command: %1</source>
        <translation>Неизвестная команда поиска: %1</translation>
    </message>
    <message>
        <source>Already scanning</source>
        <translation>Поиск уже идёт</translation>
    </message>
    <message>
        <source>Basic scanning is impossible to stop</source>
        <translation>Обычный поиск остановить нельзя</translation>
    </message>
    <message>
        <source>Already stopped</source>
        <translation>Уже остановлено</translation>
    </message>
    <message>
        <source>The Lua script did not stop within %1 ms; it is left behind</source>
        <translation>Сценарий Lua не остановился за %1 мс и оставлен</translation>
    </message>
    <message>
        <source>Script stopped (%1): its remaining commands are not run</source>
        <translation>Сценарий остановлен (%1): оставшиеся его команды не выполняются</translation>
    </message>
    <message>
        <source>Unable to export to %1: %2</source>
        <translation>Невозможно выгрузить в %1: %2</translation>
    </message>
    <message>
        <source>Devices exported</source>
        <translation>Выгружено устройств</translation>
    </message>
    <message>
        <source>Unable to import %1: %2</source>
        <translation>Невозможно загрузить %1: %2</translation>
    </message>
    <message>
        <source>Devices imported</source>
        <translation>Загружено устройств</translation>
    </message>
    <message>
        <source>Line %1, error &quot;%2&quot;</source>
        <translation>Строка %1, ошибка &quot;%2&quot;</translation>
    </message>
</context>
<context>
    <name>core</name>
    <message>
        <source>Version: %1, %2, capabilities: %3</source>
        <translation>Версия: %1, %2, возможности: %3</translation>
    </message>
    <message>
        <source>Error %1: %2</source>
        <translation>Ошибка %1: %2</translation>
    </message>
    <message>
        <source>Device serial: %1, hardware: %2, version: %3, build time: %4</source>
        <translation>Серийный номер устройства: %1, оборудование: %2, версия: %3, время сборки: %4</translation>
    </message>
    <message>
        <source>%1 version %2, %3</source>
        <translation>%1 версии %2, %3</translation>
    </message>
    <message>
        <source>Error %1</source>
        <translation>Ошибка %1</translation>
    </message>
    <message>
        <source>Task failed</source>
        <translation>Задание не выполнено</translation>
    </message>
    <message>
        <source>Completed</source>
        <translation>Завершено</translation>
    </message>
    <message>
        <source>Task completed</source>
        <translation>Задание выполнено</translation>
    </message>
    <message>
        <source>Unhandled flash progress code %1: v1=%2, v2=%3</source>
        <translation>Необработанный код хода прошивки %1: v1=%2, v2=%3</translation>
    </message>
    <message numerus="yes">
        <source>Found %n devices:</source>
        <translation>
            <numerusform>Найдено %n устройство:</numerusform>
            <numerusform>Найдено %n устройства:</numerusform>
            <numerusform>Найдено %n устройств:</numerusform>
        </translation>
    </message>
    <message>
        <source>* Device %1: %2</source>
        <translation>* Устройство %1: %2</translation>
    </message>
    <message numerus="yes">
        <source>Imported %n found devices</source>
        <translation>
            <numerusform>Загружено %n найденное устройство</numerusform>
            <numerusform>Загружено %n найденных устройства</numerusform>
            <numerusform>Загружено %n найденных устройств</numerusform>
        </translation>
    </message>
    <message>
        <source>IPC</source>
        <translation>IPC</translation>
    </message>
    <message>
        <source>DVR</source>
        <translation>DVR</translation>
    </message>
    <message>
        <source>Unknown device type</source>
        <translation>Неизвестный тип устройства</translation>
    </message>
    <message>
        <source>Introduced: flow ident %1</source>
        <translation>Добавлено: поток %1</translation>
    </message>
    <message>
        <source>No information</source>
        <translation>Нет сведений</translation>
    </message>
    <message>
        <source>Added</source>
        <translation>Добавлено</translation>
    </message>
    <message>
        <source>Can&apos;t get the device information</source>
        <translation>Невозможно получить сведения об устройстве</translation>
    </message>
    <message>
        <source>Unable to continue</source>
        <translation>Невозможно продолжить</translation>
    </message>
    <message>
        <source>The queue is busy</source>
        <translation>Очередь занята</translation>
    </message>
    <message>
        <source>Unable to run scan while the queue is active. Wait for the queue to finish and try again.</source>
        <translation>Поиск невозможен, пока выполняется очередь. Дождитесь окончания очереди и повторите.</translation>
    </message>
    <message>
        <source>Already launched</source>
        <translation>Уже запущено</translation>
    </message>
    <message>
        <source>Wait for the scan to finish or cancel it.</source>
        <translation>Дождитесь окончания поиска или отмените его.</translation>
    </message>
    <message>
        <source>Searching for %1 devices...</source>
        <translation>Поиск %1 устройств...</translation>
    </message>
    <message>
        <source>Searching for devices...</source>
        <translation>Поиск устройств...</translation>
    </message>
    <message>
        <source>Firmware %1 of the pack does not match its identifier; not applied</source>
        <translation>Прошивка %1 пакета не совпадает со своим идентификатором; не применена</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>Line %1: %2</source>
        <translation>Строка %1: %2</translation>
    </message>
    <message>
        <source>Successfully imported %1 tasks</source>
        <translation>Успешно загружено заданий: %1</translation>
    </message>
    <message>
        <source>The list is empty</source>
        <translation>Список пуст</translation>
    </message>
    <message>
        <source>No tasks. Import the task list or add a new one.</source>
        <translation>Нет заданий. Загрузите список заданий или добавьте новое.</translation>
    </message>
    <message>
        <source>Nothing is selected</source>
        <translation>Ничего не выбрано</translation>
    </message>
    <message>
        <source>Select at least one task before launching.</source>
        <translation>Перед запуском выберите хотя бы одно задание.</translation>
    </message>
    <message numerus="yes">
        <source>Launching %n tasks...</source>
        <translation>
            <numerusform>Запуск %n задания...</numerusform>
            <numerusform>Запуск %n заданий...</numerusform>
            <numerusform>Запуск %n заданий...</numerusform>
        </translation>
    </message>
    <message>
        <source>All tasks completed</source>
        <translation>Все задания выполнены</translation>
    </message>
    <message>
        <source>Running tasks: %1 out of %2 (limited to %3)</source>
        <translation>Выполняется заданий: %1 из %2 (не более %3)</translation>
    </message>
    <message>
        <source>Running tasks: %1 out of %2</source>
        <translation>Выполняется заданий: %1 из %2</translation>
    </message>
    <message numerus="yes">
        <source>Started with %n tasks</source>
        <translation>
            <numerusform>Запущено с %n заданием</numerusform>
            <numerusform>Запущено с %n заданиями</numerusform>
            <numerusform>Запущено с %n заданиями</numerusform>
        </translation>
    </message>
    <message>
        <source>Task %1 started</source>
        <translation>Задание %1 запущено</translation>
    </message>
    <message>
        <source>Flow ended</source>
        <translation>Поток завершён</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Готово</translation>
    </message>
    <message>
        <source>-- all done --</source>
        <translation>-- всё готово --</translation>
    </message>
    <message>
        <source>firmwares not assigned</source>
        <translation>прошивки не назначены</translation>
    </message>
    <message>
        <source>Firmwares not assigned</source>
        <translation>Прошивки не назначены</translation>
    </message>
    <message>
        <source>updates not found</source>
        <translation>обновления не найдены</translation>
    </message>
    <message>
        <source>Updates not found</source>
        <translation>Обновления не найдены</translation>
    </message>
    <message>
        <source>denied in service</source>
        <translation>отказано службой</translation>
    </message>
    <message>
        <source>Denied in service</source>
        <translation>Отказано службой</translation>
    </message>
    <message>
        <source>No updates for the %1: %2</source>
        <translation>Нет обновлений для %1: %2</translation>
    </message>
    <message>
        <source>Found updated version for %1 (%2, %3 functionality)</source>
        <translation>Найдена новая версия для %1 (%2, функциональность %3)</translation>
    </message>
    <message>
        <source>Update available</source>
        <translation>Доступно обновление</translation>
    </message>
    <message>
        <source>Got data for requested version</source>
        <translation>Получены данные запрошенной версии</translation>
    </message>
    <message>
        <source>Downloaded firmware %1 does not match its identifier (MD5 %2)</source>
        <translation>Загруженная прошивка %1 не совпадает со своим идентификатором (MD5 %2)</translation>
    </message>
    <message>
        <source>Firmware data mismatch</source>
        <translation>Данные прошивки не совпадают</translation>
    </message>
    <message>
        <source>Firmware cached</source>
        <translation>Прошивка помещена в кэш</translation>
    </message>
    <message>
        <source>Failed to read the cache file again after the addition: error code %1; no cache will be used.</source>
        <translation>Не удалось снова прочитать файл кэша после добавления: код ошибки %1; кэш использоваться не будет.</translation>
    </message>
    <message>
        <source>Error adding to the cache file: %1</source>
        <translation>Ошибка записи в файл кэша: %1</translation>
    </message>
    <message>
        <source>Confirmed new firmware for %1</source>
        <translation>Подтверждена новая прошивка для %1</translation>
    </message>
    <message>
        <source>Execution interrupted</source>
        <translation>Выполнение прервано</translation>
    </message>
    <message>
        <source>Cancelling task %1 for device %2</source>
        <translation>Отмена задания %1 для устройства %2</translation>
    </message>
    <message>
        <source>none</source>
        <translation>нет</translation>
    </message>
    <message>
        <source>Remote database access failure, code %1, subsequent code is %2: %3, %4</source>
        <translation>Сбой доступа к удалённой базе, код %1, дополнительный код %2: %3, %4</translation>
    </message>
    <message>
        <source>Failed to access the service, check your Internet connection.</source>
        <translation>Нет доступа к службе, проверьте подключение к Интернету.</translation>
    </message>
    <message>
        <source>Remote service error, code %1:%2: &quot;%3: %4&quot;</source>
        <translation>Ошибка удалённой службы, код %1:%2: &quot;%3: %4&quot;</translation>
    </message>
    <message>
        <source>Disabling server communications due to generic network error</source>
        <translation>Связь с сервером отключена из-за общей ошибки сети</translation>
    </message>
    <message>
        <source>Communication error</source>
        <translation>Ошибка связи</translation>
    </message>
    <message>
        <source>Due to a communication error with the server, further work with it was disabled until the application was restarted.</source>
        <translation>Из-за ошибки связи с сервером дальнейшая работа с ним отключена до перезапуска программы.</translation>
    </message>
    <message>
        <source>Build %1 is available for updating.</source>
        <translation>Доступна для обновления сборка %1.</translation>
    </message>
    <message>
        <source>&lt;h3&gt;Build %1 is available for updating.&lt;/h3&gt;
Update now?&lt;br&gt;
If you choose &quot;No&quot; the application will be updated on the next start.&lt;br&gt;
If you choose &quot;Cancel&quot; the update checking will be disabled.</source>
        <translation>&lt;h3&gt;Доступна для обновления сборка %1.&lt;/h3&gt;
Обновить сейчас?&lt;br&gt;
Если выбрать &quot;Нет&quot;, программа обновится при следующем запуске.&lt;br&gt;
Если выбрать &quot;Отмена&quot;, проверка обновлений будет отключена.</translation>
    </message>
    <message>
        <source>Application update</source>
        <translation>Обновление программы</translation>
    </message>
    <message>
        <source>Update checking is disabled until next start.</source>
        <translation>Проверка обновлений отключена до следующего запуска.</translation>
    </message>
    <message>
        <source>Tasks are in progress at the moment, the update will be postponed until a restart.</source>
        <translation>Сейчас выполняются задания, обновление отложено до перезапуска.</translation>
    </message>
    <message>
        <source>Running in batch mode</source>
        <translation>Работа в пакетном режиме</translation>
    </message>
    <message>
        <source>The site-wide settings %1 are not used: %2; the built-in defaults apply.</source>
        <translation>Общие настройки %1 не используются: %2; действуют встроенные значения.</translation>
    </message>
    <message>
        <source>The settings %1 cannot be read: %2; the defaults apply.</source>
        <translation>Настройки %1 не читаются: %2; действуют значения по умолчанию.</translation>
    </message>
    <message>
        <source>Loading plugins</source>
        <translation>Загрузка модулей</translation>
    </message>
    <message>
        <source>Starting plugins</source>
        <translation>Запуск модулей</translation>
    </message>
    <message>
        <source>Service client</source>
        <translation>Клиент службы</translation>
    </message>
    <message>
        <source>Lua runtime</source>
        <translation>Среда Lua</translation>
    </message>
    <message>
        <source>No installation data: %1 (looked for in %2 and the environment variables TAVRINE_INSTALL_ID, TAVRINE_INSTALL_KEY and TAVRINE_SERVER); remote services will not be contacted.</source>
        <translation>Нет данных установки: %1 (искались в %2 и в переменных окружения TAVRINE_INSTALL_ID, TAVRINE_INSTALL_KEY и TAVRINE_SERVER); обращений к удалённым службам не будет.</translation>
    </message>
    <message>
        <source>Disabling remote communications because offline mode was specified.</source>
        <translation>Связь с удалёнными службами отключена: задан автономный режим.</translation>
    </message>
    <message>
        <source>Offline mode</source>
        <translation>Автономный режим</translation>
    </message>
    <message>
        <source>The application is started in offline mode. Communication with remote services will not be established.</source>
        <translation>Программа запущена в автономном режиме. Связь с удалёнными службами не устанавливается.</translation>
    </message>
    <message>
        <source>Interface</source>
        <translation>Интерфейс</translation>
    </message>
    <message>
        <source>Actions</source>
        <translation>Действия</translation>
    </message>
    <message>
        <source>Actions toolbar</source>
        <translation>Панель действий</translation>
    </message>
    <message>
        <source>Menu</source>
        <translation>Меню</translation>
    </message>
    <message>
        <source>Events</source>
        <translation>События</translation>
    </message>
    <message>
        <source>Script autorun</source>
        <translation>Автозапуск сценариев</translation>
    </message>
    <message>
        <source>Creating cache</source>
        <translation>Создание кэша</translation>
    </message>
    <message>
        <source>Created the cache file.</source>
        <translation>Файл кэша создан.</translation>
    </message>
    <message>
        <source>Loading cache</source>
        <translation>Загрузка кэша</translation>
    </message>
    <message>
        <source>The cache file %1 cannot be read: %2; no cache will be used.</source>
        <translation>Файл кэша %1 не читается: %2; кэш использоваться не будет.</translation>
    </message>
    <message>
        <source>Cache file error</source>
        <translation>Ошибка файла кэша</translation>
    </message>
    <message>
        <source>Unable to create the cache file</source>
        <translation>Невозможно создать файл кэша</translation>
    </message>
    <message>
        <source>Unknown task: %1</source>
        <translation>Неизвестное задание: %1</translation>
    </message>
    <message>
        <source>SDK init failed</source>
        <translation>Ошибка инициализации SDK</translation>
    </message>
    <message>
        <source>System error</source>
        <translation>Системная ошибка</translation>
    </message>
    <message>
        <source>No tasks to cancel</source>
        <translation>Нет заданий для отмены</translation>
    </message>
    <message>
        <source>Cancelling tasks: %1</source>
        <translation>Отмена заданий: %1</translation>
    </message>
    <message>
        <source>Tasks cancelled %1/%2</source>
        <translation>Отменено заданий %1/%2</translation>
    </message>
    <message>
        <source>Now using %1 functionality</source>
        <translation>Используется функциональность %1</translation>
    </message>
    <message>
        <source>Now changing used functionality from %1 to %2</source>
        <translation>Смена функциональности с %1 на %2</translation>
    </message>
    <message>
        <source>File I/O failed</source>
        <translation>Ошибка ввода-вывода файла</translation>
    </message>
    <message>
        <source>Input-output error</source>
        <translation>Ошибка ввода-вывода</translation>
    </message>
    <message>
        <source>Temporary file data mismatch</source>
        <translation>Данные временного файла не совпадают</translation>
    </message>
    <message>
        <source>Failed to upgrade: %1</source>
        <translation>Не удалось обновить: %1</translation>
    </message>
    <message>
        <source>the upgrade was refused</source>
        <translation>обновление отклонено</translation>
    </message>
    <message>
        <source>Now uploading the file</source>
        <translation>Передача файла</translation>
    </message>
    <message>
        <source>Uploading: %1%</source>
        <translation>Передача: %1%</translation>
    </message>
    <message>
        <source>Now upgrading the device</source>
        <translation>Обновление устройства</translation>
    </message>
    <message>
        <source>Upgrading: %1%</source>
        <translation>Обновление: %1%</translation>
    </message>
    <message>
        <source>Done upgrading</source>
        <translation>Обновление завершено</translation>
    </message>
    <message>
        <source>Awaiting device...</source>
        <translation>Ожидание устройства...</translation>
    </message>
    <message>
        <source>Device is gone.</source>
        <translation>Устройство пропало.</translation>
    </message>
    <message>
        <source>Changing IP-address...</source>
        <translation>Смена IP-адреса...</translation>
    </message>
    <message>
        <source>Can&apos;t change the IP-address of the device.</source>
        <translation>Невозможно сменить IP-адрес устройства.</translation>
    </message>
    <message>
        <source>Changing port...</source>
        <translation>Смена порта...</translation>
    </message>
    <message>
        <source>Can&apos;t change the port number</source>
        <translation>Невозможно сменить номер порта</translation>
    </message>
    <message>
        <source>Changing subnet mask...</source>
        <translation>Смена маски подсети...</translation>
    </message>
    <message>
        <source>Can&apos;t change the subnet mask</source>
        <translation>Невозможно сменить маску подсети</translation>
    </message>
    <message>
        <source>Changing transfer policy...</source>
        <translation>Смена политики передачи...</translation>
    </message>
    <message>
        <source>Can&apos;t change the transfer policy</source>
        <translation>Невозможно сменить политику передачи</translation>
    </message>
    <message>
        <source>Enabling DHCP...</source>
        <translation>Включение DHCP...</translation>
    </message>
    <message>
        <source>Disabling DHCP...</source>
        <translation>Отключение DHCP...</translation>
    </message>
    <message>
        <source>Can&apos;t enable DHCP</source>
        <translation>Невозможно включить DHCP</translation>
    </message>
    <message>
        <source>Can&apos;t disable DHCP</source>
        <translation>Невозможно отключить DHCP</translation>
    </message>
    <message>
        <source>Fixing...</source>
        <translation>Восстановление...</translation>
    </message>
    <message>
        <source>Can&apos;t fix the device.</source>
        <translation>Невозможно восстановить устройство.</translation>
    </message>
    <message>
        <source>Configuration import...</source>
        <translation>Загрузка конфигурации...</translation>
    </message>
    <message>
        <source>Can&apos;t import device configuration</source>
        <translation>Невозможно загрузить конфигурацию устройства</translation>
    </message>
    <message>
        <source>Rebooting...</source>
        <translation>Перезагрузка...</translation>
    </message>
    <message>
        <source>Can&apos;t reboot the device.</source>
        <translation>Невозможно перезагрузить устройство.</translation>
    </message>
    <message>
        <source>Resetting configuration...</source>
        <translation>Сброс конфигурации...</translation>
    </message>
    <message>
        <source>Can&apos;t reset the device configuration.</source>
        <translation>Невозможно сбросить конфигурацию устройства.</translation>
    </message>
    <message>
        <source>Setting the language...</source>
        <translation>Установка языка...</translation>
    </message>
    <message>
        <source>Can&apos;t set the language</source>
        <translation>Невозможно установить язык</translation>
    </message>
    <message>
        <source>Checking updates...</source>
        <translation>Проверка обновлений...</translation>
    </message>
    <message>
        <source>Can&apos;t check updates for the &quot;%1&quot;</source>
        <translation>Невозможно проверить обновления для &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Downloading update...</source>
        <translation>Загрузка обновления...</translation>
    </message>
    <message>
        <source>No firmware to apply</source>
        <translation>Нет прошивки для применения</translation>
    </message>
    <message>
        <source>The update is found in the cache</source>
        <translation>Обновление найдено в кэше</translation>
    </message>
    <message>
        <source>Failed to decrypt the data from the cache file</source>
        <translation>Не удалось расшифровать данные из файла кэша</translation>
    </message>
    <message>
        <source>Failed to extract the data from the cache file: cached update data mismatches target.</source>
        <translation>Не удалось извлечь данные из файла кэша: данные обновления в кэше не подходят устройству.</translation>
    </message>
    <message>
        <source>Can&apos;t retrieve file for the requested version</source>
        <translation>Невозможно получить файл запрошенной версии</translation>
    </message>
    <message>
        <source>Can&apos;t confirm the update for the &quot;%1&quot;</source>
        <translation>Невозможно подтвердить обновление для &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Waits for %1, which works on the same device</source>
        <translation>Ожидает %1, который работает с тем же устройством</translation>
    </message>
    <message>
        <source>At most %1 devices at once: the process can open no more files or start no more threads; the others wait for their turn</source>
        <translation>Не более %1 устройств одновременно: процесс не может открыть больше файлов или запустить больше потоков; остальные ждут очереди</translation>
    </message>
    <message>
        <source>Waits for another device to end: the process can open no more files</source>
        <translation>Ждёт завершения другого устройства: процесс не может открыть больше файлов</translation>
    </message>
    <message>
        <source>No upload could begin for the device: the limit of open files is reached</source>
        <translation>Не удалось начать передачу на устройство: достигнут предел открытых файлов</translation>
    </message>
    <message>
        <source>Stopping (%1): no further device starts; uploads and installs under way are let end</source>
        <translation>Остановка (%1): новые устройства не запускаются; идущим передачам и установкам дают завершиться</translation>
    </message>
    <message numerus="yes">
        <source>Quitting: no further device starts (%n device(s) never started); flashed devices are confirmed first, and uploads and installs under way are cut off as the program ends</source>
        <translation>
            <numerusform>Выход: новые устройства не запускаются (%n устройство так и не запущено); прошитые устройства сначала подтверждаются, а идущие передачи и установки прерываются при завершении программы</numerusform>
            <numerusform>Выход: новые устройства не запускаются (%n устройства так и не запущены); прошитые устройства сначала подтверждаются, а идущие передачи и установки прерываются при завершении программы</numerusform>
            <numerusform>Выход: новые устройства не запускаются (%n устройств так и не запущено); прошитые устройства сначала подтверждаются, а идущие передачи и установки прерываются при завершении программы</numerusform>
        </translation>
    </message>
    <message>
        <source>Quitting: %1</source>
        <translation>Выход: %1</translation>
    </message>
    <message>
        <source>No installation data: the cache file cannot be read without the installation&apos;s identifier and key; it is left as it is.</source>
        <translation>Нет данных установки: файл кэша нельзя прочитать без идентификатора и ключа установки; он оставлен как есть.</translation>
    </message>
    <message>
        <source>the usage warning was refused</source>
        <translation>предупреждение об использовании отклонено</translation>
    </message>
    <message>
        <source>Not done: the run was stopped before it started</source>
        <translation>Не выполнено: работа остановлена до начала</translation>
    </message>
    <message>
        <source>not started</source>
        <translation>не начато</translation>
    </message>
    <message>
        <source>stopped before %1</source>
        <translation>остановлено до %1</translation>
    </message>
    <message>
        <source>Not done: the run was stopped before %1</source>
        <translation>Не выполнено: работа остановлена до %1</translation>
    </message>
    <message>
        <source>Execution interrupted: %1</source>
        <translation>Выполнение прервано: %1</translation>
    </message>
    <message>
        <source>: %1</source>
        <translation>: %1</translation>
    </message>
    <message>
        <source>its task %1</source>
        <translation>его задания %1</translation>
    </message>
    <message>
        <source>its upload</source>
        <translation>его передачи</translation>
    </message>
    <message>
        <source>the device let it in</source>
        <translation>входа на устройство</translation>
    </message>
    <message>
        <source>no cause was reported</source>
        <translation>причина не сообщена</translation>
    </message>
    <message>
        <source>The whole firmware is sent; the device installs it</source>
        <translation>Прошивка передана целиком; устройство её устанавливает</translation>
    </message>
    <message>
        <source>The device reports its install finished (code %1)</source>
        <translation>Устройство сообщает, что установка завершена (код %1)</translation>
    </message>
    <message>
        <source>Firmware additions to the cache left undone as the program ended: %1. Their firmware is downloaded again when needed.</source>
        <translation>Добавления в кэш, не выполненные к завершению программы: %1. Их прошивки будут снова загружены, когда понадобятся.</translation>
    </message>
    <message>
        <source>Failed to read the firmware from the cache file %1: the file ends before the firmware&apos;s data (it was cut short since it was opened).</source>
        <translation>Не удалось прочитать прошивку из файла кэша %1: файл кончается раньше данных прошивки (его обрезали после открытия).</translation>
    </message>
    <message>
        <source>Failed to read the cache file %1: %2</source>
        <translation>Не удалось прочитать файл кэша %1: %2</translation>
    </message>
    <message>
        <source>Firmware already in the cache: another program added it</source>
        <translation>Прошивка уже есть в кэше: её добавила другая программа</translation>
    </message>
    <message>
        <source>The settings could not be saved to %1: %2. Changes to the settings are lost when the program ends.</source>
        <translation>Не удалось сохранить настройки в %1: %2. Изменения настроек будут потеряны при завершении программы.</translation>
    </message>
    <message>
        <source>Settings not saved</source>
        <translation>Настройки не сохранены</translation>
    </message>
    <message>
        <source>The cache file %1 was made by another installation (another identifier and key): it is left as it is, and this run uses no cache.</source>
        <translation>Файл кэша %1 создан другой установкой (с другими идентификатором и ключом): он оставлен как есть, и в этом запуске кэш не используется.</translation>
    </message>
    <message>
        <source>The cache file %1 was cut short: %2, and it cannot be cut back to its whole blocks: %3; this run uses no cache.</source>
        <translation>Файл кэша %1 обрезан: %2, и его не удаётся сократить до целых блоков: %3; в этом запуске кэш не используется.</translation>
    </message>
    <message>
        <source>The cache file %1 was cut short: %2. The whole blocks before it are kept and the rest is cut off.</source>
        <translation>Файл кэша %1 обрезан: %2. Целые блоки до этого места сохранены, остальное отрезано.</translation>
    </message>
    <message>
        <source>Failed to load the cache file %1: %2 (error code %3).</source>
        <translation>Не удалось загрузить файл кэша %1: %2 (код ошибки %3).</translation>
    </message>
    <message>
        <source>Unable to load the cache file %1: %2. Delete it and create a new one?</source>
        <translation>Невозможно загрузить файл кэша %1: %2. Удалить его и создать новый?</translation>
    </message>
    <message>
        <source>cut off before its task %1 began</source>
        <translation>прервано до начала задания %1</translation>
    </message>
    <message>
        <source>its upload cut off: the device holds part of the image and was not updated</source>
        <translation>передача прервана: у устройства лишь часть образа, оно не обновлено</translation>
    </message>
    <message>
        <source>cut off while it installs the image: the install may still end on its own, unconfirmed</source>
        <translation>прервано во время установки образа: установка может завершиться сама, без подтверждения</translation>
    </message>
    <message>
        <source>flashed, but not confirmed: cut off before the update service answered</source>
        <translation>прошит, но не подтверждён: прервано до ответа службы обновлений</translation>
    </message>
    <message>
        <source>cut off during its task %1</source>
        <translation>прервано во время задания %1</translation>
    </message>
    <message>
        <source>the update service answered</source>
        <translation>ответа службы обновлений</translation>
    </message>
    <message>
        <source>Flashed, but not confirmed: %1</source>
        <translation>Прошит, но не подтверждён: %1</translation>
    </message>
    <message>
        <source>communication with the update service is off for this run after a failed request: %1</source>
        <translation>связь со службой обновлений отключена до конца работы после неудачного запроса: %1</translation>
    </message>
    <message>
        <source>communication with the update service is off</source>
        <translation>связь со службой обновлений отключена</translation>
    </message>
    <message>
        <source>the update service is switched off for this run after a failed request: %1; the devices that still need it fail without it</source>
        <translation>служба обновлений отключена до конца работы после неудачного запроса: %1; устройства, которым она ещё нужна, завершаются ошибкой без неё</translation>
    </message>
    <message>
        <source>no folder for the cache is known</source>
        <translation>папка для кэша не известна</translation>
    </message>
    <message>
        <source>Failed to create the cache file %1: %2; no cache will be used.</source>
        <translation>Не удалось создать файл кэша %1: %2; кэш использоваться не будет.</translation>
    </message>
    <message>
        <source>The cache file %1 ends inside its header and holds nothing, and it cannot be made anew: %2; this run uses no cache.</source>
        <translation>Файл кэша %1 кончается внутри своего заголовка и ничего не содержит, но создать его заново нельзя: %2; этот запуск работает без кэша.</translation>
    </message>
    <message>
        <source>The cache file %1 ended inside its header and held nothing: it was made anew.</source>
        <translation>Файл кэша %1 кончался внутри своего заголовка и ничего не содержал: он создан заново.</translation>
    </message>
    <message>
        <source>its firmware was downloaded</source>
        <translation>загрузки его прошивки</translation>
    </message>
    <message numerus="yes">
        <source>%n flashed device(s) still to be confirmed with the update service, one at a time: up to %1 s in all (a confirmation ends after %2 s without an answer and after %3 s at most); a second signal leaves them unconfirmed</source>
        <translation>
            <numerusform>%n прошитое устройство ещё ждёт подтверждения службой обновлений, по одному запросу за раз: всего до %1 с (подтверждение завершается через %2 с без ответа и не позже чем через %3 с); при втором сигнале подтверждения не будет</numerusform>
            <numerusform>%n прошитых устройства ещё ждут подтверждения службой обновлений, по одному запросу за раз: всего до %1 с (подтверждение завершается через %2 с без ответа и не позже чем через %3 с); при втором сигнале подтверждения не будет</numerusform>
            <numerusform>%n прошитых устройств ещё ждут подтверждения службой обновлений, по одному запросу за раз: всего до %1 с (подтверждение завершается через %2 с без ответа и не позже чем через %3 с); при втором сигнале подтверждения не будет</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n flashed device(s) still to be confirmed with the update service before the program ends, one at a time: up to %1 s in all (a confirmation ends after %2 s without an answer and after %3 s at most); quitting again leaves them unconfirmed</source>
        <translation>
            <numerusform>%n прошитое устройство ещё ждёт подтверждения службой обновлений до завершения программы, по одному запросу за раз: всего до %1 с (подтверждение завершается через %2 с без ответа и не позже чем через %3 с); при повторном выходе подтверждения не будет</numerusform>
            <numerusform>%n прошитых устройства ещё ждут подтверждения службой обновлений до завершения программы, по одному запросу за раз: всего до %1 с (подтверждение завершается через %2 с без ответа и не позже чем через %3 с); при повторном выходе подтверждения не будет</numerusform>
            <numerusform>%n прошитых устройств ещё ждут подтверждения службой обновлений до завершения программы, по одному запросу за раз: всего до %1 с (подтверждение завершается через %2 с без ответа и не позже чем через %3 с); при повторном выходе подтверждения не будет</numerusform>
        </translation>
    </message>
    <message>
        <source>confirmed</source>
        <translation>подтверждено</translation>
    </message>
    <message>
        <source>not confirmed (%1)</source>
        <translation>не подтверждено (%1)</translation>
    </message>
    <message>
        <source>no device left to confirm</source>
        <translation>устройств для подтверждения не осталось</translation>
    </message>
    <message numerus="yes">
        <source>%n device(s) still to be confirmed, at most %1 s</source>
        <translation>
            <numerusform>%n устройство ещё ждёт подтверждения, не более %1 с</numerusform>
            <numerusform>%n устройства ещё ждут подтверждения, не более %1 с</numerusform>
            <numerusform>%n устройств ещё ждут подтверждения, не более %1 с</numerusform>
        </translation>
    </message>
    <message>
        <source>Confirmation ended: %1; %2</source>
        <translation>Подтверждение завершено: %1; %2</translation>
    </message>
    <message>
        <source>no update service is contacted without installation data</source>
        <translation>без данных установки служба обновлений не опрашивается</translation>
    </message>
    <message>
        <source>the update service is not contacted in offline mode</source>
        <translation>в автономном режиме служба обновлений не опрашивается</translation>
    </message>
    <message>
        <source>The setting %1=%2 is no whole number of seconds from %3 to %4; %5</source>
        <translation>Значение настройки %1=%2 не является целым числом секунд от %3 до %4; %5</translation>
    </message>
    <message>
        <source>additions to the cache wait %1 s for its lock.</source>
        <translation>добавления в кэш ждут его блокировку %1 с.</translation>
    </message>
    <message>
        <source>a start of the device SDK that has not returned is said after %1 s.</source>
        <translation>о незавершившемся запуске SDK устройств сообщается через %1 с.</translation>
    </message>
</context>
<context>
    <name>csv</name>
    <message>
        <source>%1, skipping...</source>
        <translation>%1, пропускается...</translation>
    </message>
    <message>
        <source>File not found</source>
        <translation>Файл не найден</translation>
    </message>
    <message>
        <source>No program is writing to the pipe (waited %1 s)</source>
        <translation>Ни одна программа не пишет в канал (ожидание %1 с)</translation>
    </message>
    <message>
        <source>File is larger than %1 MiB</source>
        <translation>Файл больше %1 МиБ</translation>
    </message>
    <message>
        <source>Empty line, skipping...</source>
        <translation>Пустая строка, пропускается...</translation>
    </message>
    <message>
        <source>Malformed line</source>
        <translation>Строка неверного вида</translation>
    </message>
    <message>
        <source>Header line, skipping...</source>
        <translation>Строка заголовка, пропускается...</translation>
    </message>
    <message>
        <source>Malformed line: the encrypted field is not a number and the password field is empty, as when a five-field line ends with a comma</source>
        <translation>Строка неверного вида: поле &quot;зашифрован&quot; не число, а поле пароля пусто, как бывает, когда строка из пяти полей кончается запятой</translation>
    </message>
    <message>
        <source>Address field is empty</source>
        <translation>Поле адреса пусто</translation>
    </message>
    <message>
        <source>Empty port, assuming default (&quot;%1&quot;) value</source>
        <translation>Порт пуст, взято значение по умолчанию (&quot;%1&quot;)</translation>
    </message>
    <message>
        <source>Port &quot;%1&quot; is not a number from 1 to 65535</source>
        <translation>Порт &quot;%1&quot; не число от 1 до 65535</translation>
    </message>
    <message>
        <source>Empty user, assuming default (&quot;%1&quot;) value</source>
        <translation>Пользователь пуст, взято значение по умолчанию (&quot;%1&quot;)</translation>
    </message>
    <message>
        <source>Empty password, assuming default (no password) value</source>
        <translation>Пароль пуст, взято значение по умолчанию (без пароля)</translation>
    </message>
    <message>
        <source>Encrypted password is empty</source>
        <translation>Зашифрованный пароль пуст</translation>
    </message>
    <message>
        <source>Encrypted password is not valid Base64 text</source>
        <translation>Зашифрованный пароль не является текстом Base64</translation>
    </message>
    <message>
        <source>Encrypted password does not open with the export key (damaged, or made with another key)</source>
        <translation>Зашифрованный пароль не открывается ключом выгрузки (повреждён или сделан другим ключом)</translation>
    </message>
    <message>
        <source>Decrypted password is not UTF-8 text</source>
        <translation>Расшифрованный пароль не является текстом UTF-8</translation>
    </message>
</context>
<context>
    <name>dvr_networking</name>
    <message>
        <source>stopped</source>
        <translation>остановлено</translation>
    </message>
    <message>
        <source>no answer within %1</source>
        <translation>нет ответа в течение %1</translation>
    </message>
    <message>
        <source>%1 login attempts got no answer within %2 each, %3 in all</source>
        <translation>попыток входа без ответа: %1 (по %2 на каждую, всего %3)</translation>
    </message>
    <message>
        <source>no socket could be made (%1)</source>
        <translation>не удалось создать сокет (%1)</translation>
    </message>
    <message>
        <source>no answer on port %1 within %2</source>
        <translation>нет ответа на порту %1 в течение %2</translation>
    </message>
    <message>
        <source>%1 (port %2)</source>
        <translation>%1 (порт %2)</translation>
    </message>
    <message>
        <source>the connection to the device was closed</source>
        <translation>соединение с устройством было закрыто</translation>
    </message>
    <message>
        <source>the rest of a message from the device did not come within %1</source>
        <translation>остаток сообщения от устройства не пришёл в течение %1</translation>
    </message>
    <message>
        <source>the device sent a message without content</source>
        <translation>устройство прислало сообщение без содержимого</translation>
    </message>
    <message>
        <source>the device announced a message larger than %1 bytes</source>
        <translation>устройство объявило сообщение больше %1 байт</translation>
    </message>
    <message>
        <source>connection lost (%1)</source>
        <translation>соединение потеряно (%1)</translation>
    </message>
    <message>
        <source>the device refused the login: %1</source>
        <translation>устройство отклонило вход: %1</translation>
    </message>
    <message>
        <source>the answer holds no system data</source>
        <translation>в ответе нет системных данных</translation>
    </message>
    <message>
        <source>the upload stopped</source>
        <translation>передача остановилась</translation>
    </message>
    <message>
        <source>%1 at %2%</source>
        <translation>%1 на %2%</translation>
    </message>
    <message>
        <source>the device did not take the image within %1 s</source>
        <translation>устройство не приняло образ за %1 с</translation>
    </message>
    <message>
        <source>the device refused the image: %1</source>
        <translation>устройство отклонило образ: %1</translation>
    </message>
    <message>
        <source>the device did not finish installing within %1 s</source>
        <translation>устройство не завершило установку за %1 с</translation>
    </message>
    <message>
        <source>the device sent %1 instead of the install progress</source>
        <translation>устройство прислало %1 вместо хода установки</translation>
    </message>
    <message>
        <source>the install failed on the device: %1</source>
        <translation>установка на устройстве не удалась: %1</translation>
    </message>
    <message>
        <source>%1 after the upload</source>
        <translation>%1 после передачи</translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation>%1 с</translation>
    </message>
</context>
<context>
    <name>dynmenu::actions_menu</name>
    <message>
        <source>Find devices</source>
        <translation>Найти устройства</translation>
    </message>
    <message>
        <source>Add device...</source>
        <translation>Добавить устройство...</translation>
    </message>
    <message>
        <source>Assign addresses</source>
        <translation>Назначение адресов</translation>
    </message>
    <message>
        <source>Reset configuration</source>
        <translation>Сбросить конфигурацию</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Очистить</translation>
    </message>
    <message>
        <source>Assign addresses:</source>
        <translation>Назначить адреса:</translation>
    </message>
    <message>
        <source>Set transfer policy</source>
        <translation>Политика передачи</translation>
    </message>
    <message>
        <source>Quality</source>
        <translation>Качество</translation>
    </message>
    <message>
        <source>Set language to:</source>
        <translation>Установить язык:</translation>
    </message>
    <message>
        <source>1. Russian</source>
        <translation>1. Русский</translation>
    </message>
    <message>
        <source>2. English</source>
        <translation>2. Английский</translation>
    </message>
    <message>
        <source>Set subnet mask</source>
        <translation>Установить маску подсети</translation>
    </message>
    <message>
        <source>Change port</source>
        <translation>Сменить порт</translation>
    </message>
    <message>
        <source>NETIP TCP port</source>
        <translation>Порт NETIP TCP</translation>
    </message>
    <message>
        <source>NETIP UDP port</source>
        <translation>Порт NETIP UDP</translation>
    </message>
    <message>
        <source>SSL port</source>
        <translation>Порт SSL</translation>
    </message>
    <message>
        <source>HTTP port</source>
        <translation>Порт HTTP</translation>
    </message>
    <message>
        <source>DHCP management</source>
        <translation>Управление DHCP</translation>
    </message>
    <message>
        <source>Enable</source>
        <translation>Включить</translation>
    </message>
    <message>
        <source>Disable</source>
        <translation>Отключить</translation>
    </message>
    <message>
        <source>Reboot</source>
        <translation>Перезагрузить</translation>
    </message>
    <message>
        <source>Import configuration...</source>
        <translation>Загрузить конфигурацию...</translation>
    </message>
</context>
<context>
    <name>dynmenu::options_menu</name>
    <message>
        <source>Reset only network settings</source>
        <translation>Сбрасывать только сетевые настройки</translation>
    </message>
    <message>
        <source>Reboot after:</source>
        <translation>Перезагружать после:</translation>
    </message>
    <message>
        <source>Transfer policy changed</source>
        <translation>Смены политики передачи</translation>
    </message>
    <message>
        <source>Language changed</source>
        <translation>Смены языка</translation>
    </message>
    <message>
        <source>Configuration import</source>
        <translation>Загрузки конфигурации</translation>
    </message>
    <message>
        <source>Wait for device after reboot</source>
        <translation>Ждать устройство после перезагрузки</translation>
    </message>
    <message>
        <source>Preferred subnet mask:</source>
        <translation>Предпочитаемая маска подсети:</translation>
    </message>
    <message>
        <source>Check after changing IP-address</source>
        <translation>Проверять после смены IP-адреса</translation>
    </message>
    <message>
        <source>Register devices</source>
        <translation>Регистрировать устройства</translation>
    </message>
    <message>
        <source>Register MAC-addresses</source>
        <translation>Регистрировать MAC-адреса</translation>
    </message>
    <message>
        <source>Log filtering:</source>
        <translation>Фильтр журнала:</translation>
    </message>
    <message>
        <source>Main</source>
        <translation>Основное</translation>
    </message>
    <message>
        <source>Tasks</source>
        <translation>Задания</translation>
    </message>
    <message>
        <source>Autorun tasks</source>
        <translation>Запускать задания сразу</translation>
    </message>
</context>
<context>
    <name>edit_script</name>
    <message>
        <source>Script editing — %1</source>
        <translation>Редактирование сценария — %1</translation>
    </message>
    <message>
        <source>Script:</source>
        <translation>Сценарий:</translation>
    </message>
</context>
<context>
    <name>error_codes</name>
    <message>
        <source>Connection error</source>
        <translation>Ошибка соединения</translation>
    </message>
    <message>
        <source>connection error</source>
        <translation>ошибка соединения</translation>
    </message>
    <message>
        <source>Malformed response data</source>
        <translation>Неверные данные ответа</translation>
    </message>
    <message>
        <source>malformed data</source>
        <translation>неверные данные</translation>
    </message>
    <message>
        <source>General server error</source>
        <translation>Общая ошибка сервера</translation>
    </message>
    <message>
        <source>server error</source>
        <translation>ошибка сервера</translation>
    </message>
    <message>
        <source>Can&apos;t confirm the device firmware upgrade to the service</source>
        <translation>Невозможно подтвердить службе обновление прошивки устройства</translation>
    </message>
    <message>
        <source>can&apos;t confirm the update</source>
        <translation>невозможно подтвердить обновление</translation>
    </message>
    <message>
        <source>Unknown error %1</source>
        <translation>Неизвестная ошибка %1</translation>
    </message>
    <message>
        <source>unknown error %1</source>
        <translation>неизвестная ошибка %1</translation>
    </message>
</context>
<context>
    <name>event::handler</name>
    <message>
        <source>args: &quot;%1&quot;, type: &quot;%2&quot;, value: &quot;%3&quot;</source>
        <translation>аргументы: &quot;%1&quot;, тип: &quot;%2&quot;, значение: &quot;%3&quot;</translation>
    </message>
</context>
<context>
    <name>file_failure</name>
    <message>
        <source>No such file or directory</source>
        <translation>Нет такого файла или каталога</translation>
    </message>
    <message>
        <source>Permission denied</source>
        <translation>Отказано в доступе</translation>
    </message>
    <message>
        <source>Operation not permitted</source>
        <translation>Операция не позволена</translation>
    </message>
    <message>
        <source>Too many levels of symbolic links</source>
        <translation>Слишком много уровней символьных ссылок</translation>
    </message>
    <message>
        <source>Not a directory</source>
        <translation>Это не каталог</translation>
    </message>
    <message>
        <source>File name too long</source>
        <translation>Слишком длинное имя файла</translation>
    </message>
    <message>
        <source>Is a directory</source>
        <translation>Это каталог</translation>
    </message>
    <message>
        <source>No such device or address</source>
        <translation>Нет такого устройства или адреса</translation>
    </message>
    <message>
        <source>No such device</source>
        <translation>Нет такого устройства</translation>
    </message>
    <message>
        <source>Input/output error</source>
        <translation>Ошибка ввода/вывода</translation>
    </message>
    <message>
        <source>Too many open files</source>
        <translation>Слишком много открытых файлов</translation>
    </message>
    <message>
        <source>Too many open files in system</source>
        <translation>Слишком много открытых файлов в системе</translation>
    </message>
    <message>
        <source>Cannot allocate memory</source>
        <translation>Невозможно выделить память</translation>
    </message>
    <message>
        <source>Value too large for defined data type</source>
        <translation>Значение слишком велико для отведённого типа данных</translation>
    </message>
    <message>
        <source>Resource temporarily unavailable</source>
        <translation>Ресурс временно недоступен</translation>
    </message>
    <message>
        <source>No space left on device</source>
        <translation>На устройстве не осталось места</translation>
    </message>
    <message>
        <source>File too large</source>
        <translation>Файл слишком велик</translation>
    </message>
    <message>
        <source>Read-only file system</source>
        <translation>Файловая система только для чтения</translation>
    </message>
    <message>
        <source>Is a socket</source>
        <translation>Это сокет</translation>
    </message>
    <message>
        <source>Is a FIFO (named pipe)</source>
        <translation>Это именованный канал (FIFO)</translation>
    </message>
    <message>
        <source>Is a character device</source>
        <translation>Это символьное устройство</translation>
    </message>
    <message>
        <source>Is a block device</source>
        <translation>Это блочное устройство</translation>
    </message>
    <message>
        <source>Is not a regular file</source>
        <translation>Это не обычный файл</translation>
    </message>
</context>
<context>
    <name>file_filters</name>
    <message>
        <source>All supported scripts</source>
        <translation>Все поддерживаемые сценарии</translation>
    </message>
    <message>
        <source>Tavrine scripts</source>
        <translation>Сценарии Tavrine</translation>
    </message>
    <message>
        <source>Lua scripts</source>
        <translation>Сценарии Lua</translation>
    </message>
    <message>
        <source>CSV</source>
        <translation>CSV</translation>
    </message>
    <message>
        <source>Configuration file</source>
        <translation>Файл конфигурации</translation>
    </message>
</context>
<context>
    <name>firmware_pack</name>
    <message>
        <source>it was made by another installation</source>
        <translation>он создан другой установкой</translation>
    </message>
    <message>
        <source>it ends inside its block %1 of %2</source>
        <translation>он кончается внутри своего блока %1 из %2</translation>
    </message>
    <message>
        <source>its header is cut short</source>
        <translation>его заголовок обрезан</translation>
    </message>
    <message>
        <source>it cannot be read: %1</source>
        <translation>его нельзя прочитать: %1</translation>
    </message>
    <message>
        <source>it is no firmware cache (it does not begin with &quot;FFCF&quot;)</source>
        <translation>это не кэш прошивок (он не начинается с &quot;FFCF&quot;)</translation>
    </message>
    <message>
        <source>its block %1 of %2 is of an unknown kind</source>
        <translation>его блок %1 из %2 неизвестного вида</translation>
    </message>
    <message>
        <source>its block %1 of %2 has no version name</source>
        <translation>в его блоке %1 из %2 нет имени версии</translation>
    </message>
    <message>
        <source>the name in its block %1 of %2 does not open, while those of other blocks do</source>
        <translation>имя в его блоке %1 из %2 не расшифровывается, хотя имена других блоков расшифровываются</translation>
    </message>
    <message>
        <source>the firmware has no version name</source>
        <translation>у прошивки нет имени версии</translation>
    </message>
    <message>
        <source>no cache file is open</source>
        <translation>файл кэша не открыт</translation>
    </message>
    <message>
        <source>cannot open %1: %2</source>
        <translation>невозможно открыть %1: %2</translation>
    </message>
    <message>
        <source>the firmware could not be encrypted</source>
        <translation>прошивку не удалось зашифровать</translation>
    </message>
    <message>
        <source>the wait for %1 was given up</source>
        <translation>ожидание %1 прекращено</translation>
    </message>
    <message>
        <source>another program has kept %1 locked longer than additions may wait for it (%2 s)</source>
        <translation>другая программа держит %1 заблокированным дольше, чем добавления могут его ждать (%2 с)</translation>
    </message>
    <message>
        <source>cannot lock or read %1: %2</source>
        <translation>невозможно заблокировать или прочитать %1: %2</translation>
    </message>
    <message>
        <source>the blocks of %1 cannot be read to their end</source>
        <translation>блоки %1 не читаются до конца</translation>
    </message>
    <message>
        <source>%1 holds the most firmwares a cache can (%2)</source>
        <translation>%1 уже содержит наибольшее возможное для кэша число прошивок (%2)</translation>
    </message>
    <message>
        <source>cannot cut %1 back to its last block: %2</source>
        <translation>невозможно обрезать %1 до его последнего блока: %2</translation>
    </message>
    <message>
        <source>cannot write to %1: %2</source>
        <translation>невозможно записать в %1: %2</translation>
    </message>
    <message>
        <source>it is a file of version %1, not of version 3</source>
        <translation>это файл версии %1, а не версии 3</translation>
    </message>
    <message>
        <source>another program keeps it locked</source>
        <translation>его держит заблокированным другая программа</translation>
    </message>
    <message>
        <source>another program has written to it meanwhile</source>
        <translation>другая программа тем временем записала в него</translation>
    </message>
    <message>
        <source>it is empty</source>
        <translation>он пуст</translation>
    </message>
    <message>
        <source>it is no firmware pack (it does not begin with &quot;FFCF&quot;)</source>
        <translation>это не пакет прошивок (он не начинается с &quot;FFCF&quot;)</translation>
    </message>
    <message>
        <source>it is a firmware pack of version %1, and only versions 2 and 3 are read</source>
        <translation>это пакет прошивок версии %1, а читаются только версии 2 и 3</translation>
    </message>
    <message>
        <source>it was changed while it was read</source>
        <translation>он изменился, пока его читали</translation>
    </message>
    <message>
        <source>its block %1 of %2 is damaged: its fields reach past the end the block states</source>
        <translation>его блок %1 из %2 повреждён: его поля выходят за конец, указанный в блоке</translation>
    </message>
    <message>
        <source>its block %1 of %2 is damaged: its fields do not end where the block states its end</source>
        <translation>его блок %1 из %2 повреждён: его поля кончаются не там, где указан конец блока</translation>
    </message>
    <message>
        <source>its block %1 of %2 is damaged: its version name is not as long as the block records</source>
        <translation>его блок %1 из %2 повреждён: длина имени версии не та, что записана в блоке</translation>
    </message>
    <message>
        <source>its block %1 of %2 is damaged: its firmware is not of the size the block records</source>
        <translation>его блок %1 из %2 повреждён: размер прошивки не тот, что записан в блоке</translation>
    </message>
    <message>
        <source>its block %1 of %2 is damaged: it is no firmware as the cache stores one (a session, a version name and the firmware)</source>
        <translation>его блок %1 из %2 повреждён: это не прошивка в том виде, в каком её хранит кэш (сеанс, имя версии и сама прошивка)</translation>
    </message>
    <message>
        <source>it ends inside its header and holds nothing</source>
        <translation>он кончается внутри своего заголовка и ничего не содержит</translation>
    </message>
    <message>
        <source>more follows the blocks its header counts (%1) than an interrupted addition leaves</source>
        <translation>за блоками, которые насчитывает его заголовок (%1), следует больше, чем оставляет прерванное добавление</translation>
    </message>
    <message>
        <source>more follows the blocks that the header of %1 counts (%2) than an interrupted addition leaves: the file is left as it is</source>
        <translation>за блоками, которые насчитывает заголовок %1 (%2), следует больше, чем оставляет прерванное добавление: файл оставлен как есть</translation>
    </message>
</context>
<context>
    <name>help</name>
    <message>
        <source>Help</source>
        <translation>Справка</translation>
    </message>
    <message>
        <source>Search...</source>
        <translation>Поиск...</translation>
    </message>
    <message>
        <source>Scripting</source>
        <translation>Сценарии</translation>
    </message>
    <message>
        <source>Built-in commands</source>
        <translation>Встроенные команды</translation>
    </message>
    <message>
        <source>Lua reference</source>
        <translation>Справочник Lua</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>Loading...</source>
        <translation>Загрузка...</translation>
    </message>
    <message>
        <source>default</source>
        <translation>по умолчанию</translation>
    </message>
    <message>
        <source>disable</source>
        <translation>отключить</translation>
    </message>
    <message>
        <source>enable</source>
        <translation>включить</translation>
    </message>
    <message>
        <source>enabled</source>
        <translation>включено</translation>
    </message>
    <message>
        <source>disabled</source>
        <translation>отключено</translation>
    </message>
</context>
<context>
    <name>installation_data</name>
    <message>
        <source>no installation identifier and key are configured</source>
        <translation>идентификатор и ключ установки не заданы</translation>
    </message>
    <message>
        <source>the installation identifier is not 16 hexadecimal characters</source>
        <translation>идентификатор установки не из 16 шестнадцатеричных знаков</translation>
    </message>
    <message>
        <source>the installation key is not 64 hexadecimal characters</source>
        <translation>ключ установки не из 64 шестнадцатеричных знаков</translation>
    </message>
    <message>
        <source>the server address &quot;%1&quot; is not host:port</source>
        <translation>адрес сервера &quot;%1&quot; не вида узел:порт</translation>
    </message>
    <message>
        <source>it is larger than %1 bytes</source>
        <translation>он больше %1 байт</translation>
    </message>
    <message>
        <source>the installation file %1 cannot be read: %2</source>
        <translation>файл установки %1 не читается: %2</translation>
    </message>
</context>
<context>
    <name>log_view</name>
    <message>
        <source>Copy</source>
        <translation>Копировать</translation>
    </message>
    <message numerus="yes">
        <source> … [%n characters in all; Copy takes the whole row]</source>
        <translation>
            <numerusform> … [всего %n символ; «Копировать» берёт всю строку]</numerusform>
            <numerusform> … [всего %n символа; «Копировать» берёт всю строку]</numerusform>
            <numerusform> … [всего %n символов; «Копировать» берёт всю строку]</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>lua_runtime</name>
    <message>
        <source>Not enough parameters.</source>
        <translation>Недостаточно параметров.</translation>
    </message>
    <message>
        <source>no Lua state</source>
        <translation>нет состояния Lua</translation>
    </message>
    <message>
        <source>another script is still running</source>
        <translation>ещё выполняется другой сценарий</translation>
    </message>
    <message>
        <source>cannot read %1: %2</source>
        <translation>невозможно прочитать %1: %2</translation>
    </message>
    <message>
        <source>a metatable with __gc is not available to scripts</source>
        <translation>метатаблица с __gc недоступна сценариям</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Tavrine by Korbel</source>
        <translation>Tavrine от Korbel</translation>
    </message>
    <message>
        <source>The installation&apos;s identifier, key and server are read from
%1
and the environment variables TAVRINE_INSTALL_ID, TAVRINE_INSTALL_KEY and
TAVRINE_SERVER, each of which replaces the file&apos;s value (TAVRINE_UPDATE_PUBKEY:
the key the tool&apos;s own builds are signed with). Without an identifier and key
no remote service is contacted.</source>
        <translation>Идентификатор, ключ и сервер установки читаются из
%1
и из переменных окружения TAVRINE_INSTALL_ID, TAVRINE_INSTALL_KEY и
TAVRINE_SERVER; каждая заданная переменная заменяет значение из файла
(TAVRINE_UPDATE_PUBKEY: ключ, которым подписаны сборки самой программы).
Без идентификатора и ключа к удалённым службам обращений нет.</translation>
    </message>
    <message>
        <source>Batch mode, requires a CSV file to be supplied in the arguments.</source>
        <translation>Пакетный режим, в аргументах нужен файл CSV.</translation>
    </message>
    <message>
        <source>Only fetch update status, no firmware upgrading.</source>
        <translation>Только узнать о наличии обновлений, без обновления прошивок.</translation>
    </message>
    <message>
        <source>Force device updates.</source>
        <translation>Принудительно обновить устройства.</translation>
    </message>
    <message>
        <source>Offline mode (no external communications).</source>
        <translation>Автономный режим (без внешней связи).</translation>
    </message>
    <message>
        <source>CSV file, one device a line: &quot;host,port,user,pass&quot;, &quot;name,host,port,user,pass&quot; or &quot;name,host,port,user,encrypted,pass&quot;.</source>
        <translation>Файл CSV, одно устройство в строке: &quot;узел,порт,пользователь,пароль&quot;, &quot;имя,узел,порт,пользователь,пароль&quot; или &quot;имя,узел,порт,пользователь,зашифрован,пароль&quot;.</translation>
    </message>
    <message>
        <source>no display was found, so the windows cannot open; to work on the devices of a task file without windows, start with --batch: tavrine --batch FILE.csv</source>
        <translation>дисплей не найден, окна открыть нельзя; чтобы обработать устройства из файла заданий без окон, запустите с --batch: tavrine --batch ФАЙЛ.csv</translation>
    </message>
</context>
<context>
    <name>main_model</name>
    <message>
        <source>Device</source>
        <translation>Устройство</translation>
    </message>
    <message>
        <source>Serial</source>
        <translation>Серийный номер</translation>
    </message>
    <message>
        <source>MAC address</source>
        <translation>MAC-адрес</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>Сведения</translation>
    </message>
    <message>
        <source>Operation</source>
        <translation>Операция</translation>
    </message>
</context>
<context>
    <name>main_window</name>
    <message>
        <source>Korbel Firmware Update</source>
        <translation>Korbel: обновление прошивок</translation>
    </message>
    <message>
        <source>Application</source>
        <translation>Программа</translation>
    </message>
    <message>
        <source>Queue</source>
        <translation>Очередь</translation>
    </message>
    <message>
        <source>Actions</source>
        <translation>Действия</translation>
    </message>
    <message>
        <source>Options</source>
        <translation>Параметры</translation>
    </message>
    <message>
        <source>?</source>
        <translation>?</translation>
    </message>
    <message>
        <source>Main toolbar</source>
        <translation>Основная панель</translation>
    </message>
    <message>
        <source>Test toolbar</source>
        <translation>Тестовая панель</translation>
    </message>
    <message>
        <source>Script toolbar</source>
        <translation>Панель сценариев</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Выход</translation>
    </message>
    <message>
        <source>Ctrl+Q</source>
        <translation>Ctrl+Q</translation>
    </message>
    <message>
        <source>Data import...</source>
        <translation>Загрузка данных...</translation>
    </message>
    <message>
        <source>Ctrl+I</source>
        <translation>Ctrl+I</translation>
    </message>
    <message>
        <source>Data export...</source>
        <translation>Выгрузка данных...</translation>
    </message>
    <message>
        <source>Network scan</source>
        <translation>Поиск в сети</translation>
    </message>
    <message>
        <source>Ctrl+S</source>
        <translation>Ctrl+S</translation>
    </message>
    <message>
        <source>Problems window</source>
        <translation>Окно проблем</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Язык</translation>
    </message>
    <message>
        <source>F9</source>
        <translation>F9</translation>
    </message>
    <message>
        <source>Command line...</source>
        <translation>Командная строка...</translation>
    </message>
    <message>
        <source>F4</source>
        <translation>F4</translation>
    </message>
    <message>
        <source>Run tasks</source>
        <translation>Запустить задания</translation>
    </message>
    <message>
        <source>Update online</source>
        <translation>Обновить через сеть</translation>
    </message>
    <message>
        <source>Ctrl+R</source>
        <translation>Ctrl+R</translation>
    </message>
    <message>
        <source>Check updates</source>
        <translation>Проверить обновления</translation>
    </message>
    <message>
        <source>Ctrl+Shift+R</source>
        <translation>Ctrl+Shift+R</translation>
    </message>
    <message>
        <source>Force update</source>
        <translation>Обновить принудительно</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Очистить</translation>
    </message>
    <message>
        <source>Ctrl+Del</source>
        <translation>Ctrl+Del</translation>
    </message>
    <message>
        <source>Add device</source>
        <translation>Добавить устройство</translation>
    </message>
    <message>
        <source>Ctrl+A</source>
        <translation>Ctrl+A</translation>
    </message>
    <message>
        <source>Edit properties</source>
        <translation>Изменить свойства</translation>
    </message>
    <message>
        <source>Ctrl+E</source>
        <translation>Ctrl+E</translation>
    </message>
    <message>
        <source>Delete device</source>
        <translation>Удалить устройство</translation>
    </message>
    <message>
        <source>Ctrl+D</source>
        <translation>Ctrl+D</translation>
    </message>
    <message>
        <source>Select all</source>
        <translation>Выбрать все</translation>
    </message>
    <message>
        <source>Invert selection</source>
        <translation>Обратить выбор</translation>
    </message>
    <message>
        <source>Select none</source>
        <translation>Снять выбор</translation>
    </message>
    <message>
        <source>Apply firmware pack</source>
        <translation>Применить пакет прошивок</translation>
    </message>
    <message>
        <source>Ctrl+P</source>
        <translation>Ctrl+P</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Справка</translation>
    </message>
    <message>
        <source>F1</source>
        <translation>F1</translation>
    </message>
    <message>
        <source>About</source>
        <translation>О программе</translation>
    </message>
    <message>
        <source>Copy status</source>
        <translation>Копировать состояние</translation>
    </message>
    <message>
        <source>Offline mode</source>
        <translation>Автономный режим</translation>
    </message>
    <message>
        <source>Task file selection</source>
        <translation>Выбор файла заданий</translation>
    </message>
    <message>
        <source>Task file export</source>
        <translation>Выгрузка файла заданий</translation>
    </message>
</context>
<context>
    <name>plugins::loader</name>
    <message>
        <source>Plugin &quot;%1&quot; loaded</source>
        <translation>Модуль &quot;%1&quot; загружен</translation>
    </message>
    <message>
        <source>%1 (status %2, %3)</source>
        <translation>%1 (состояние %2, %3)</translation>
    </message>
    <message>
        <source>Failed to load plugin: %1</source>
        <translation>Не удалось загрузить модуль: %1</translation>
    </message>
    <message>
        <source>not a shared library</source>
        <translation>не разделяемая библиотека</translation>
    </message>
    <message>
        <source>Failed to interface the plugin %1</source>
        <translation>Не удалось подключиться к модулю %1</translation>
    </message>
    <message>
        <source>Incompatible plugin version, system version %1, plugin version %2</source>
        <translation>Несовместимая версия модуля: версия системы %1, версия модуля %2</translation>
    </message>
    <message>
        <source>empty identifier</source>
        <translation>пустой идентификатор</translation>
    </message>
    <message>
        <source>Duplicate plugin identificator: %1</source>
        <translation>Повторный идентификатор модуля: %1</translation>
    </message>
    <message>
        <source>unloaded</source>
        <translation>выгружен</translation>
    </message>
    <message>
        <source>found</source>
        <translation>найден</translation>
    </message>
    <message>
        <source>failed</source>
        <translation>ошибка</translation>
    </message>
    <message>
        <source>incompatible</source>
        <translation>несовместим</translation>
    </message>
    <message>
        <source>duplicate</source>
        <translation>повтор</translation>
    </message>
    <message>
        <source>loaded</source>
        <translation>загружен</translation>
    </message>
    <message>
        <source>ready</source>
        <translation>готов</translation>
    </message>
</context>
<context>
    <name>port_setup</name>
    <message>
        <source>Port selection</source>
        <translation>Выбор порта</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>По умолчанию</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>Другой</translation>
    </message>
</context>
<context>
    <name>problem_report</name>
    <message>
        <source>Issues report</source>
        <translation>Отчёт о проблемах</translation>
    </message>
</context>
<context>
    <name>problems</name>
    <message>
        <source>Time</source>
        <translation>Время</translation>
    </message>
    <message>
        <source>Task</source>
        <translation>Задание</translation>
    </message>
    <message>
        <source>Endpoint</source>
        <translation>Адрес</translation>
    </message>
    <message>
        <source>Serial</source>
        <translation>Серийный номер</translation>
    </message>
    <message>
        <source>Description</source>
        <translation>Описание</translation>
    </message>
</context>
<context>
    <name>program_folders</name>
    <message>
        <source>the folder %1 cannot be made: %2</source>
        <translation>папку %1 создать нельзя: %2</translation>
    </message>
</context>
<context>
    <name>regular_file</name>
    <message>
        <source>larger than %1 bytes</source>
        <translation>больше %1 байт</translation>
    </message>
</context>
<context>
    <name>resource_viewer</name>
    <message>
        <source>Select resource</source>
        <translation>Выбор ресурса</translation>
    </message>
</context>
<context>
    <name>sapi</name>
    <message>
        <source>Unsupported value: %1</source>
        <translation>Неподдерживаемое значение: %1</translation>
    </message>
    <message>
        <source>Request timed out: %1</source>
        <translation>Время ожидания запроса истекло: %1</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Готово</translation>
    </message>
    <message>
        <source>Runtime is not initialized</source>
        <translation>Среда выполнения не инициализирована</translation>
    </message>
    <message>
        <source>Runtime initialized</source>
        <translation>Среда выполнения инициализирована</translation>
    </message>
    <message>
        <source>Unable to load Lua script %1</source>
        <translation>Невозможно загрузить сценарий Lua %1</translation>
    </message>
    <message>
        <source>Unable to load Lua code %1</source>
        <translation>Невозможно загрузить код Lua %1</translation>
    </message>
    <message>
        <source>Script loaded</source>
        <translation>Сценарий загружен</translation>
    </message>
    <message>
        <source>Code loaded</source>
        <translation>Код загружен</translation>
    </message>
    <message>
        <source>Unable to run Lua script %1</source>
        <translation>Невозможно выполнить сценарий Lua %1</translation>
    </message>
    <message>
        <source>Unable to run Lua code %1</source>
        <translation>Невозможно выполнить код Lua %1</translation>
    </message>
    <message>
        <source>Script is executing...</source>
        <translation>Сценарий выполняется...</translation>
    </message>
    <message>
        <source>Code is executing...</source>
        <translation>Код выполняется...</translation>
    </message>
    <message>
        <source>Sound file not found: %1</source>
        <translation>Звуковой файл не найден: %1</translation>
    </message>
    <message>
        <source>Unknown operation: %1</source>
        <translation>Неизвестная операция: %1</translation>
    </message>
    <message>
        <source>Missing element identifier</source>
        <translation>Не указан идентификатор элемента</translation>
    </message>
    <message>
        <source>No tasks</source>
        <translation>Нет заданий</translation>
    </message>
    <message>
        <source>No selected tasks to export</source>
        <translation>Нет выбранных заданий для выгрузки</translation>
    </message>
    <message>
        <source>Line %1: %2</source>
        <translation>Строка %1: %2</translation>
    </message>
    <message>
        <source>Imported %1 tasks</source>
        <translation>Загружено заданий: %1</translation>
    </message>
    <message>
        <source>The queue is busy, unable to scan</source>
        <translation>Очередь занята, поиск невозможен</translation>
    </message>
    <message>
        <source>another script is still running</source>
        <translation>ещё выполняется другой сценарий</translation>
    </message>
    <message>
        <source>The answer of %1 is larger than %2 MiB (setting %3)</source>
        <translation>Ответ %1 больше %2 МиБ (настройка %3)</translation>
    </message>
    <message>
        <source>Request stopped: %1</source>
        <translation>Запрос остановлен: %1</translation>
    </message>
    <message>
        <source>Request failed: %1: %2</source>
        <translation>Запрос не выполнен: %1: %2</translation>
    </message>
    <message>
        <source>No writable folder for %1</source>
        <translation>Нет папки для записи %1</translation>
    </message>
    <message>
        <source>Unable to write %1: %2</source>
        <translation>Невозможно записать %1: %2</translation>
    </message>
</context>
<context>
    <name>script_action</name>
    <message>
        <source>Title:</source>
        <translation>Название:</translation>
    </message>
    <message>
        <source>Icon:</source>
        <translation>Значок:</translation>
    </message>
    <message>
        <source>Resource...</source>
        <translation>Ресурс...</translation>
    </message>
    <message>
        <source>File...</source>
        <translation>Файл...</translation>
    </message>
    <message>
        <source>Copy UUID</source>
        <translation>Копировать UUID</translation>
    </message>
    <message>
        <source>Action</source>
        <translation>Действие</translation>
    </message>
    <message>
        <source>Macro</source>
        <translation>Макрос</translation>
    </message>
    <message>
        <source>Script</source>
        <translation>Скрипт</translation>
    </message>
    <message>
        <source>Select...</source>
        <translation>Выбрать...</translation>
    </message>
    <message>
        <source>Select icon file</source>
        <translation>Выберите файл значка</translation>
    </message>
    <message>
        <source>All images</source>
        <translation>Все изображения</translation>
    </message>
    <message>
        <source>Select script file</source>
        <translation>Выберите файл скрипта</translation>
    </message>
    <message>
        <source>All scripts</source>
        <translation>Все скрипты</translation>
    </message>
</context>
<context>
    <name>scripting::actions_db</name>
    <message>
        <source>-- separator --</source>
        <translation>-- разделитель --</translation>
    </message>
    <message>
        <source>-- end --</source>
        <translation>-- конец --</translation>
    </message>
</context>
<context>
    <name>scripting::cmddb</name>
    <message>
        <source>Print software capabilities</source>
        <translation>Вывести возможности программы</translation>
    </message>
    <message>
        <source>Clear output</source>
        <translation>Очистить вывод</translation>
    </message>
    <message>
        <source>Clear device list</source>
        <translation>Очистить список устройств</translation>
    </message>
    <message>
        <source>Scan for devices</source>
        <translation>Искать устройства</translation>
    </message>
    <message>
        <source>Print software version</source>
        <translation>Вывести версию программы</translation>
    </message>
</context>
<context>
    <name>scripting::macro_recorder</name>
    <message>
        <source>Already recording</source>
        <translation>Запись уже идёт</translation>
    </message>
    <message>
        <source>Empty name is not allowed</source>
        <translation>Пустое имя недопустимо</translation>
    </message>
    <message>
        <source>Name already exists</source>
        <translation>Такое имя уже есть</translation>
    </message>
    <message>
        <source>No active recording</source>
        <translation>Запись не идёт</translation>
    </message>
    <message>
        <source>Can&apos;t remove while recording</source>
        <translation>Невозможно удалить во время записи</translation>
    </message>
    <message>
        <source>No such recording</source>
        <translation>Нет такой записи</translation>
    </message>
    <message>
        <source>Macro already running</source>
        <translation>Макрос уже выполняется</translation>
    </message>
</context>
<context>
    <name>sdk::checked_library</name>
    <message>
        <source>%1 is refused by the system loader: %2</source>
        <translation>%1 отвергнут системным загрузчиком: %2</translation>
    </message>
    <message>
        <source>%1 is damaged: a trial load of it ended with signal %2</source>
        <translation>%1 повреждён: его пробная загрузка завершилась сигналом %2</translation>
    </message>
    <message>
        <source>%1 is damaged: a trial load of it ended with exit code %2</source>
        <translation>%1 повреждён: его пробная загрузка завершилась с кодом %2</translation>
    </message>
    <message>
        <source>%1 could not be tried: %2 could not be started (%3)</source>
        <translation>%1 не удалось проверить: не удалось запустить %2 (%3)</translation>
    </message>
    <message>
        <source>%1 is refused: a trial load of it did not end within %2 s</source>
        <translation>%1 отвергнут: его пробная загрузка не завершилась за %2 с</translation>
    </message>
    <message>
        <source>%1 is damaged: a trial start of it (ULVR_Init) ended with signal %2</source>
        <translation>%1 повреждён: его пробный запуск (ULVR_Init) завершился сигналом %2</translation>
    </message>
    <message>
        <source>%1 is damaged: a trial stop of it (ULVR_UnInit) ended with signal %2</source>
        <translation>%1 повреждён: его пробная остановка (ULVR_UnInit) завершилась сигналом %2</translation>
    </message>
    <message>
        <source>%1 is damaged: a trial start of it (ULVR_Init) ended with exit code %2</source>
        <translation>%1 повреждён: его пробный запуск (ULVR_Init) завершился с кодом %2</translation>
    </message>
    <message>
        <source>%1 is damaged: a trial stop of it (ULVR_UnInit) ended with exit code %2</source>
        <translation>%1 повреждён: его пробная остановка (ULVR_UnInit) завершилась с кодом %2</translation>
    </message>
    <message>
        <source>%1 is refused: a trial start of it (ULVR_Init) did not end within %2 s</source>
        <translation>%1 отвергнут: его пробный запуск (ULVR_Init) не завершился за %2 с</translation>
    </message>
    <message>
        <source>%1 is refused: a trial stop of it (ULVR_UnInit) did not end within %2 s</source>
        <translation>%1 отвергнут: его пробная остановка (ULVR_UnInit) не завершилась за %2 с</translation>
    </message>
    <message>
        <source>%1 is missing</source>
        <translation>нет %1</translation>
    </message>
    <message>
        <source>%1 cannot be read: %2</source>
        <translation>%1 не читается: %2</translation>
    </message>
    <message>
        <source>%1 is a folder, not a library file</source>
        <translation>%1 — папка, а не файл библиотеки</translation>
    </message>
    <message>
        <source>%1 is a FIFO, not a library file</source>
        <translation>%1 — канал FIFO, а не файл библиотеки</translation>
    </message>
    <message>
        <source>%1 is a device or socket, not a library file</source>
        <translation>%1 — устройство или сокет, а не файл библиотеки</translation>
    </message>
    <message>
        <source>%1 is empty</source>
        <translation>%1 пуст</translation>
    </message>
    <message>
        <source>%1 is not a library file: it does not begin as one</source>
        <translation>%1 не файл библиотеки: он начинается не как библиотека</translation>
    </message>
    <message>
        <source>%1 is cut short: it holds %2 of the %3 bytes its headers name</source>
        <translation>%1 обрезан: в нём %2 из %3 байт, названных его заголовками</translation>
    </message>
    <message>
        <source>machine number %1</source>
        <translation>машина номер %1</translation>
    </message>
    <message>
        <source>32-bit</source>
        <translation>32 бита</translation>
    </message>
    <message>
        <source>64-bit</source>
        <translation>64 бита</translation>
    </message>
    <message>
        <source>word size number %1</source>
        <translation>размер слова номер %1</translation>
    </message>
    <message>
        <source>little-endian</source>
        <translation>младший байт первым</translation>
    </message>
    <message>
        <source>big-endian</source>
        <translation>старший байт первым</translation>
    </message>
    <message>
        <source>byte order number %1</source>
        <translation>порядок байт номер %1</translation>
    </message>
    <message>
        <source>%1, %2, %3</source>
        <translation>%1, %2, %3</translation>
    </message>
    <message>
        <source>%1 is built for another kind of computer: %2, where this one is %3</source>
        <translation>%1 собран для другого вида компьютеров: %2, а этот — %3</translation>
    </message>
    <message>
        <source>%1 cannot be checked: its digest file %2 cannot be read: %3</source>
        <translation>%1 не проверить: его файл хеша %2 не читается: %3</translation>
    </message>
    <message>
        <source>%1 cannot be checked: its digest file %2 is not a file</source>
        <translation>%1 не проверить: его файл хеша %2 — не файл</translation>
    </message>
    <message>
        <source>%1 cannot be checked: its digest file %2 holds no SHA-256 digest</source>
        <translation>%1 не проверить: в его файле хеша %2 нет хеша SHA-256</translation>
    </message>
    <message>
        <source>the bytes of %1 do not match the digest file beside it, %2: the library is damaged or was replaced without its digest file; reinstall the tool, or put the library&apos;s own digest file beside it</source>
        <translation>байты %1 не совпадают с файлом хеша рядом с ним, %2: библиотека повреждена или заменена без своего файла хеша; переустановите программу или положите рядом с ней её собственный файл хеша</translation>
    </message>
    <message>
        <source>%1 was not tried: its trial was stopped</source>
        <translation>%1 не опробован: его пробная загрузка остановлена</translation>
    </message>
</context>
<context>
    <name>sdk::cindral</name>
    <message>
        <source>the device could not be reached</source>
        <translation>устройство недоступно</translation>
    </message>
    <message>
        <source>the device did not answer in time</source>
        <translation>устройство не ответило вовремя</translation>
    </message>
    <message>
        <source>the connection to the device was lost</source>
        <translation>связь с устройством потеряна</translation>
    </message>
    <message>
        <source>the firmware file could not be read</source>
        <translation>не удалось прочитать файл прошивки</translation>
    </message>
    <message>
        <source>the device library reported nothing for %1 s</source>
        <translation>библиотека устройства ничего не сообщала %1 с</translation>
    </message>
</context>
<context>
    <name>sdk::legacy</name>
    <message>
        <source>Error connecting to %1</source>
        <translation>Ошибка подключения к %1</translation>
    </message>
    <message>
        <source>Can&apos;t login when connecting to %1</source>
        <translation>Невозможно войти при подключении к %1</translation>
    </message>
    <message>
        <source>Error requesting system data</source>
        <translation>Ошибка запроса системных данных</translation>
    </message>
    <message>
        <source>Unable to reboot the device</source>
        <translation>Невозможно перезагрузить устройство</translation>
    </message>
    <message>
        <source>Can&apos;t change the device&apos;s address</source>
        <translation>Невозможно сменить адрес устройства</translation>
    </message>
    <message>
        <source>Error opening firmware file</source>
        <translation>Ошибка открытия файла прошивки</translation>
    </message>
    <message>
        <source>Unable to reset device configuration</source>
        <translation>Невозможно сбросить конфигурацию устройства</translation>
    </message>
    <message>
        <source>Can&apos;t change the device&apos;s port</source>
        <translation>Невозможно сменить порт устройства</translation>
    </message>
    <message>
        <source>Error importing configuration</source>
        <translation>Ошибка загрузки конфигурации</translation>
    </message>
    <message>
        <source>Error setting DHCP</source>
        <translation>Ошибка настройки DHCP</translation>
    </message>
    <message>
        <source>Unknown device language: %1</source>
        <translation>Неизвестный язык устройства: %1</translation>
    </message>
    <message>
        <source>Error requesting current configuration</source>
        <translation>Ошибка запроса текущей конфигурации</translation>
    </message>
    <message>
        <source>Error setting the language</source>
        <translation>Ошибка установки языка</translation>
    </message>
    <message>
        <source>Unknown device transfer policy: %1</source>
        <translation>Неизвестная политика передачи устройства: %1</translation>
    </message>
    <message>
        <source>Error setting the transfer policy</source>
        <translation>Ошибка установки политики передачи</translation>
    </message>
    <message>
        <source>Error changing the subnet mask</source>
        <translation>Ошибка смены маски подсети</translation>
    </message>
    <message>
        <source>Can&apos;t fix the device</source>
        <translation>Невозможно восстановить устройство</translation>
    </message>
    <message>
        <source>Device is gone</source>
        <translation>Устройство пропало</translation>
    </message>
    <message>
        <source>Incorrect login or password when connecting to %1</source>
        <translation>Неверное имя или пароль при подключении к %1</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a usable IPv4 address</source>
        <translation>&quot;%1&quot; — непригодный адрес IPv4</translation>
    </message>
    <message>
        <source>Awaiting, %1s / %2s</source>
        <translation>Ожидание, %1 с / %2 с</translation>
    </message>
</context>
<context>
    <name>sdk::prototype</name>
    <message>
        <source>Unknown SDK type: %1</source>
        <translation>Неизвестный тип SDK: %1</translation>
    </message>
    <message>
        <source>Temporary file validation: size mismatch: expected %1, got %2</source>
        <translation>Проверка временного файла: размер не совпадает: ожидалось %1, получено %2</translation>
    </message>
    <message>
        <source>Temporary file validation: data mismatch</source>
        <translation>Проверка временного файла: данные не совпадают</translation>
    </message>
    <message>
        <source>Temporary file access: file not set</source>
        <translation>Доступ к временному файлу: файл не задан</translation>
    </message>
    <message>
        <source>No thread could be started for the device: the limit of open files is reached</source>
        <translation>Не удалось запустить поток для устройства: достигнут предел открытых файлов</translation>
    </message>
    <message>
        <source>No thread could be started for the device: the system&apos;s limit of threads or memory is reached</source>
        <translation>Не удалось запустить поток для устройства: достигнут системный предел потоков или памяти</translation>
    </message>
</context>
<context>
    <name>sdk::ulvar</name>
    <message>
        <source>the password is longer than the %1 bytes that the device SDK takes</source>
        <translation>пароль длиннее %1 байт, которые принимает SDK устройства</translation>
    </message>
    <message>
        <source>the connection to the device was lost</source>
        <translation>связь с устройством потеряна</translation>
    </message>
    <message>
        <source>the device did not answer in time</source>
        <translation>устройство не ответило вовремя</translation>
    </message>
    <message>
        <source>the firmware file could not be read</source>
        <translation>не удалось прочитать файл прошивки</translation>
    </message>
    <message>
        <source>the device SDK no longer knows the device</source>
        <translation>SDK устройств больше не знает устройство</translation>
    </message>
    <message>
        <source>the device SDK refused the request</source>
        <translation>SDK устройств отклонил запрос</translation>
    </message>
    <message>
        <source>the device refused the upgrade with its code %1, which has no known meaning</source>
        <translation>устройство отклонило обновление со своим кодом %1, смысл которого неизвестен</translation>
    </message>
    <message>
        <source>the device SDK gave up with its code %1, which has no known meaning</source>
        <translation>SDK устройств прекратил работу со своим кодом %1, смысл которого неизвестен</translation>
    </message>
    <message>
        <source>the device SDK is not started</source>
        <translation>SDK устройств не запущен</translation>
    </message>
    <message>
        <source>the device SDK reported nothing for %1 s</source>
        <translation>SDK устройств ничего не сообщал %1 с</translation>
    </message>
    <message>
        <source>the device SDK could not be loaded: %1 is missing</source>
        <translation>не удалось загрузить SDK устройств: нет %1</translation>
    </message>
    <message>
        <source>the device SDK could not be loaded: %1</source>
        <translation>не удалось загрузить SDK устройств: %1</translation>
    </message>
    <message>
        <source>the device SDK %1 lacks the function %2</source>
        <translation>в SDK устройств %1 нет функции %2</translation>
    </message>
    <message>
        <source>no thread could be started to check it (%1)</source>
        <translation>не удалось запустить поток для его проверки (%1)</translation>
    </message>
    <message>
        <source>no thread could be started to call the device SDK (%1)</source>
        <translation>не удалось запустить поток для вызовов SDK устройств (%1)</translation>
    </message>
    <message>
        <source>the device SDK did not start: ULVR_Init returned %1</source>
        <translation>SDK устройств не запустился: ULVR_Init вернул %1</translation>
    </message>
    <message>
        <source>the device SDK&apos;s start (ULVR_Init) did not return within %1 s</source>
        <translation>запуск SDK устройств (ULVR_Init) не завершился за %1 с</translation>
    </message>
    <message>
        <source>the device SDK&apos;s start (ULVR_Init) has not returned after %1 s; the devices that need it wait for it, each until the SDK has said nothing for %2 s</source>
        <translation>запуск SDK устройств (ULVR_Init) всё ещё не завершился спустя %1 с; устройства, которым он нужен, ждут его, каждое — пока SDK не промолчит %2 с</translation>
    </message>
    <message>
        <source>the device SDK %1 has no digest file beside it (%2): it is started and stopped on trial in a process of its own before it is used, which takes some seconds</source>
        <translation>рядом с SDK устройств %1 нет файла хеша (%2): перед использованием его пробно запускают и останавливают в отдельном процессе, на что уходит несколько секунд</translation>
    </message>
    <message>
        <source>the device SDK %1 passed its trial and is used without a digest file</source>
        <translation>SDK устройств %1 прошёл пробу и используется без файла хеша</translation>
    </message>
    <message>
        <source>%1 of the device SDK&apos;s messages about the login were dropped before the login had returned</source>
        <translation>сообщений SDK устройств о входе отброшено до завершения входа: %1</translation>
    </message>
    <message>
        <source>%1 of the device SDK&apos;s messages about the upgrade were dropped before the upgrade&apos;s start had returned</source>
        <translation>сообщений SDK устройств об обновлении отброшено до завершения запуска обновления: %1</translation>
    </message>
</context>
<context>
    <name>settings</name>
    <message>
        <source>Settings</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>Use hardware revisions:</source>
        <translation>Использовать аппаратные ревизии:</translation>
    </message>
    <message>
        <source>Firmware pack functionality:</source>
        <translation>Функциональность пакета прошивок:</translation>
    </message>
    <message>
        <source>Device address display:</source>
        <translation>Отображение адреса устройства:</translation>
    </message>
    <message>
        <source>Show only IP-address</source>
        <translation>Показывать только IP-адрес</translation>
    </message>
    <message>
        <source>Encrypt exported passwords:</source>
        <translation>Шифровать экспортируемые пароли:</translation>
    </message>
    <message>
        <source>Limit concurrent tasks:
0 — no limit</source>
        <translation>Ограничение одновременных задач:
0 — без ограничения</translation>
    </message>
    <message>
        <source>No limit</source>
        <translation>Без ограничения</translation>
    </message>
    <message>
        <source> task(s)</source>
        <translation> задач(и)</translation>
    </message>
    <message>
        <source>Functionality fallback</source>
        <translation>Резервная функциональность</translation>
    </message>
    <message>
        <source>Functionality switch:</source>
        <translation>Переключение функциональности:</translation>
    </message>
    <message>
        <source>Never</source>
        <translation>Никогда</translation>
    </message>
    <message>
        <source>Ask once</source>
        <translation>Спросить один раз</translation>
    </message>
    <message>
        <source>Always ask</source>
        <translation>Всегда спрашивать</translation>
    </message>
    <message>
        <source>Editing</source>
        <translation>Редактирование</translation>
    </message>
    <message>
        <source>Customize toolbar</source>
        <translation>Настройка панели</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Добавить</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Убрать</translation>
    </message>
    <message>
        <source>Separator</source>
        <translation>Разделитель</translation>
    </message>
    <message>
        <source>Move up</source>
        <translation>Выше</translation>
    </message>
    <message>
        <source>Move down</source>
        <translation>Ниже</translation>
    </message>
    <message>
        <source>Enable script autorun</source>
        <translation>Включить автозапуск скриптов</translation>
    </message>
    <message>
        <source>Add...</source>
        <translation>Добавить...</translation>
    </message>
    <message>
        <source>Edit...</source>
        <translation>Изменить...</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Удалить</translation>
    </message>
    <message>
        <source>Disable</source>
        <translation>Отключить</translation>
    </message>
    <message>
        <source>Up</source>
        <translation>Вверх</translation>
    </message>
    <message>
        <source>Down</source>
        <translation>Вниз</translation>
    </message>
    <message>
        <source>Task double click</source>
        <translation>Двойной щелчок по задаче</translation>
    </message>
    <message>
        <source>Common</source>
        <translation>Общий</translation>
    </message>
    <message>
        <source>Row:</source>
        <translation>Строка:</translation>
    </message>
    <message>
        <source>Individual</source>
        <translation>Раздельный</translation>
    </message>
    <message>
        <source>Address:</source>
        <translation>Адрес:</translation>
    </message>
    <message>
        <source>Status:</source>
        <translation>Статус:</translation>
    </message>
    <message>
        <source>Execute commands on click:</source>
        <translation>Выполнять команды по щелчку:</translation>
    </message>
    <message>
        <source>Help language:</source>
        <translation>Язык справки:</translation>
    </message>
</context>
<context>
    <name>settings::window</name>
    <message>
        <source>Access error</source>
        <translation>Ошибка доступа</translation>
    </message>
    <message>
        <source>Can&apos;t open the file &quot;%1&quot;.</source>
        <translation>Не удаётся открыть файл &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>Can&apos;t write the file &quot;%1&quot;.</source>
        <translation>Не удаётся записать файл &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>По умолчанию</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Нет</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>Изменить</translation>
    </message>
    <message>
        <source>Run task</source>
        <translation>Запустить задачу</translation>
    </message>
    <message>
        <source>Check updates</source>
        <translation>Проверить обновления</translation>
    </message>
    <message>
        <source>New action...</source>
        <translation>Новое действие...</translation>
    </message>
    <message>
        <source>Edit action...</source>
        <translation>Изменить действие...</translation>
    </message>
    <message>
        <source>Delete action...</source>
        <translation>Удалить действие...</translation>
    </message>
    <message>
        <source>Add action</source>
        <translation>Добавление действия</translation>
    </message>
    <message>
        <source>Can&apos;t edit</source>
        <translation>Невозможно изменить</translation>
    </message>
    <message>
        <source>Select action to edit.</source>
        <translation>Выберите действие для изменения.</translation>
    </message>
    <message>
        <source>Select only one action before edit.</source>
        <translation>Выберите только одно действие для изменения.</translation>
    </message>
    <message>
        <source>Edit action</source>
        <translation>Изменение действия</translation>
    </message>
    <message>
        <source>Delete actions</source>
        <translation>Удаление действий</translation>
    </message>
    <message>
        <source>Nothing is selected</source>
        <translation>Ничего не выбрано</translation>
    </message>
    <message>
        <source>Delete this actions (%1)?</source>
        <translation>Удалить эти действия (%1)?</translation>
    </message>
    <message>
        <source>Deleting scripts</source>
        <translation>Удаление скриптов</translation>
    </message>
    <message>
        <source>Remove selected scripts?</source>
        <translation>Удалить выбранные скрипты?</translation>
    </message>
    <message>
        <source>Disable</source>
        <translation>Отключить</translation>
    </message>
    <message>
        <source>Enable</source>
        <translation>Включить</translation>
    </message>
    <message>
        <source>Select script files</source>
        <translation>Выберите файлы сценариев</translation>
    </message>
</context>
<context>
    <name>settings_groups_model</name>
    <message>
        <source>General</source>
        <translation>Общие</translation>
    </message>
    <message>
        <source>Scripting</source>
        <translation>Сценарии</translation>
    </message>
    <message>
        <source>Autorun</source>
        <translation>Автозапуск</translation>
    </message>
    <message>
        <source>Behavior</source>
        <translation>Поведение</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Справка</translation>
    </message>
</context>
<context>
    <name>settings_script_autorun_model</name>
    <message>
        <source>Yes</source>
        <translation>Да</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Нет</translation>
    </message>
    <message>
        <source>Lua</source>
        <translation>Lua</translation>
    </message>
    <message>
        <source>Script</source>
        <translation>Сценарий</translation>
    </message>
    <message>
        <source>Enabled</source>
        <translation>Включено</translation>
    </message>
    <message>
        <source>Type</source>
        <translation>Тип</translation>
    </message>
</context>
<context>
    <name>settings_store</name>
    <message>
        <source>not a settings file in INI form</source>
        <translation>не файл настроек в формате INI</translation>
    </message>
    <message>
        <source>cannot be read</source>
        <translation>не читается</translation>
    </message>
    <message>
        <source>the file could not be replaced</source>
        <translation>файл не удалось заменить</translation>
    </message>
    <message>
        <source>it could not be read (%1), and a save would replace what it holds</source>
        <translation>его не удалось прочитать (%1), и сохранение заменило бы то, что в нём есть</translation>
    </message>
</context>
<context>
    <name>splash</name>
    <message>
        <source>Loading: %1</source>
        <translation>Загрузка: %1</translation>
    </message>
</context>
<context>
    <name>system_files</name>
    <message>
        <source>a file of the running system, not open to scripts</source>
        <translation>файл работающей системы, закрытый для сценариев</translation>
    </message>
    <message>
        <source>a device, not open to scripts</source>
        <translation>устройство, закрытое для сценариев</translation>
    </message>
</context>
<context>
    <name>task_edit</name>
    <message>
        <source>Device properties</source>
        <translation>Свойства устройства</translation>
    </message>
    <message>
        <source>Name:</source>
        <translation>Имя:</translation>
    </message>
    <message>
        <source>Host:</source>
        <translation>Узел:</translation>
    </message>
    <message>
        <source>Add:</source>
        <translation>Добавить:</translation>
    </message>
    <message>
        <source>Single</source>
        <translation>Одно</translation>
    </message>
    <message>
        <source>Multiple</source>
        <translation>Несколько</translation>
    </message>
    <message>
        <source>Port:</source>
        <translation>Порт:</translation>
    </message>
    <message>
        <source>User:</source>
        <translation>Пользователь:</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>Пароль:</translation>
    </message>
    <message>
        <source>Encrypted</source>
        <translation>Зашифрован</translation>
    </message>
    <message>
        <source>Unchanged</source>
        <translation>Без изменений</translation>
    </message>
    <message>
        <source>Add task</source>
        <translation>Добавить задание</translation>
    </message>
    <message>
        <source>Edit task</source>
        <translation>Изменить задание</translation>
    </message>
    <message>
        <source>Invalid</source>
        <translation>Неверно</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not an IPv4 address. A run of devices starts at one, such as 192.168.1.10. Nothing was added.</source>
        <translation>&quot;%1&quot; — не адрес IPv4. Ряд устройств начинается с адреса, например 192.168.1.10. Ничего не добавлено.</translation>
    </message>
    <message>
        <source>A run of %1 devices from %2 would pass %3: only %4 addresses fit. Lower the number of devices or choose another first address. Nothing was added.</source>
        <translation>Ряд из %1 устройств от %2 выйдет за %3: помещается только %4 адресов. Уменьшите число устройств или выберите другой первый адрес. Ничего не добавлено.</translation>
    </message>
    <message>
        <source>Multiple devices</source>
        <translation>Несколько устройств</translation>
    </message>
</context>
<context>
    <name>tool_log</name>
    <message>
        <source>no folder for data is known</source>
        <translation>папка для данных не известна</translation>
    </message>
    <message>
        <source>no session log is written: cannot open %1: %2</source>
        <translation>журнал сеанса не ведётся: нельзя открыть %1: %2</translation>
    </message>
</context>
<context>
    <name>url_from_input</name>
    <message>
        <source>Not played: %1 is a media pipeline, not the address of a stream or a file</source>
        <translation>Не воспроизведено: %1 — это медиаконвейер, а не адрес потока или файла</translation>
    </message>
</context>
<context>
    <name>usage_warning</name>
    <message>
        <source>Warning</source>
        <translation>Предупреждение</translation>
    </message>
    <message>
        <source>Attention!</source>
        <translation>Внимание!</translation>
    </message>
    <message>
        <source>If the device is working properly, then a firmware update is not required!

Do not turn off the power and Ethernet while updating the device!
If the device behaves unstable, if the power of the device is unstable, if the Ethernet network is unstable, do not update the firmware of the device. If the update process fails, the device will completely stop working!</source>
        <translation>Если устройство работает исправно, обновлять прошивку не нужно!

Не отключайте питание и Ethernet во время обновления устройства!
Если устройство работает неустойчиво, если питание устройства нестабильно, если сеть Ethernet работает с перебоями, не обновляйте прошивку устройства. Если обновление прервётся, устройство полностью перестанет работать!</translation>
    </message>
    <message>
        <source>Do not show this again</source>
        <translation>Больше не показывать</translation>
    </message>
</context>
<context>
    <name>videoplayer</name>
    <message>
        <source>Video player</source>
        <translation>Видеопроигрыватель</translation>
    </message>
    <message>
        <source>Unknown state</source>
        <translation>Неизвестное состояние</translation>
    </message>
    <message>
        <source>No media</source>
        <translation>Нет данных</translation>
    </message>
    <message>
        <source>Loading...</source>
        <translation>Загрузка...</translation>
    </message>
    <message>
        <source>Loaded</source>
        <translation>Загружено</translation>
    </message>
    <message>
        <source>Stalled</source>
        <translation>Остановлено</translation>
    </message>
    <message>
        <source>Buffering...</source>
        <translation>Буферизация...</translation>
    </message>
    <message>
        <source>Playing</source>
        <translation>Воспроизведение</translation>
    </message>
    <message>
        <source>Ended</source>
        <translation>Окончено</translation>
    </message>
    <message>
        <source>Invalid media</source>
        <translation>Неверные данные</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Пауза</translation>
    </message>
    <message>
        <source>Mute</source>
        <translation>Без звука</translation>
    </message>
    <message>
        <source>Autoclose</source>
        <translation>Закрывать по окончании</translation>
    </message>
</context>
<context>
    <name>window_commands</name>
    <message>
        <source>Task file import</source>
        <translation>Загрузка файла заданий</translation>
    </message>
    <message>
        <source>No device was imported from %1. The log tells why.</source>
        <translation>Из %1 не загружено ни одного устройства. Причина указана в журнале.</translation>
    </message>
    <message>
        <source>the program is quitting</source>
        <translation>программа завершает работу</translation>
    </message>
    <message>
        <source>Task file export</source>
        <translation>Выгрузка файла заданий</translation>
    </message>
    <message>
        <source>Unable to write the task list to %1</source>
        <translation>Невозможно записать список заданий в %1</translation>
    </message>
    <message>
        <source>Languages</source>
        <translation>Языки</translation>
    </message>
    <message>
        <source>Choose language</source>
        <translation>Выберите язык</translation>
    </message>
    <message>
        <source>Firmware packages</source>
        <translation>Пакеты прошивок</translation>
    </message>
    <message>
        <source>No firmware packages found. Check their location and try again.</source>
        <translation>Пакеты прошивок не найдены. Проверьте их расположение и повторите.</translation>
    </message>
    <message>
        <source>Firmware package error</source>
        <translation>Ошибка пакета прошивок</translation>
    </message>
    <message>
        <source>Unable to load firmware packages:</source>
        <translation>Невозможно загрузить пакеты прошивок:</translation>
    </message>
</context>
<context>
    <name>window_front_end</name>
    <message>
        <source>Quit</source>
        <translation>Выход</translation>
    </message>
    <message numerus="yes">
        <source>%n device(s) are being flashed.</source>
        <translation>
            <numerusform>Прошивается %n устройство.</numerusform>
            <numerusform>Прошиваются %n устройства.</numerusform>
            <numerusform>Прошиваются %n устройств.</numerusform>
        </translation>
    </message>
    <message>
        <source>Their firmware uploads are cut short as the program ends.</source>
        <translation>Их загрузка прошивки прервётся при завершении программы.</translation>
    </message>
    <message numerus="yes">
        <source>%n flashed device(s) wait for their confirmation by the update service.</source>
        <translation>
            <numerusform>%n прошитое устройство ждёт подтверждения службой обновлений.</numerusform>
            <numerusform>%n прошитых устройства ждут подтверждения службой обновлений.</numerusform>
            <numerusform>%n прошитых устройств ждут подтверждения службой обновлений.</numerusform>
        </translation>
    </message>
    <message>
        <source>The program confirms them first, one at a time: up to %1 s in all. Quitting again leaves them unconfirmed.</source>
        <translation>Сначала программа подтвердит их, по одному за раз: всего до %1 с. Повторный выход оставит их неподтверждёнными.</translation>
    </message>
    <message>
        <source>Quit anyway?</source>
        <translation>Всё равно выйти?</translation>
    </message>
</context>
</TS>
