// messages.cpp: one row of texts per language, in the order of Message.
#include "menubar/messages.h"

#include <QLocale>

#include <array>
#include <cstddef>
#include <utility>

namespace trovefold::menubar {

namespace {

constexpr std::size_t MessageCount = static_cast<std::size_t>(Message::Crashed) + 1;

struct Translation {
    char const* language;
    std::array<char const*, MessageCount> texts;
};

// "Start" names the menu entry, whose text stays as the menu shows it.
constexpr std::array<Translation, 7> Translations { {
    { "en",
        { "Trovefold Pro: running", "Trovefold Pro: starting", "Trovefold Pro: stopped", "Trovefold Pro: stopped — %1",
            "Trovefold Pro could not start", "Trovefold Pro has stopped", "Trovefold Pro stopped unexpectedly",
            "Port 8765 is used by another program.", "Another Trovefold is already using the data folder.",
            "The data folder cannot be used: %1", "The server reported: %1", "The server ended at once (%1).",
            "exit status %1", "signal %1", "The server was stopped from its page or by another program.",
            "Choose Start in its menu to run it again.", "The server has not answered for two minutes.",
            "The server crashed (%1)." } },
    { "ru",
        { "Trovefold Pro: работает", "Trovefold Pro: запускается", "Trovefold Pro: остановлен",
            "Trovefold Pro: остановлен — %1", "Не удалось запустить Trovefold Pro", "Trovefold Pro остановлен",
            "Trovefold Pro неожиданно завершился", "Порт 8765 занят другой программой.",
            "Папку данных уже использует другой Trovefold.", "Папку данных нельзя использовать: %1",
            "Сервер сообщил: %1", "Сервер сразу завершился (%1).", "код завершения %1", "сигнал %1",
            "Сервер остановлен со своей страницы или другой программой.",
            "Чтобы запустить его снова, выберите Start в его меню.", "Сервер не отвечает уже две минуты.",
            "Сервер завершился аварийно (%1)." } },
    { "de",
        { "Trovefold Pro: läuft", "Trovefold Pro: startet", "Trovefold Pro: angehalten",
            "Trovefold Pro: angehalten – %1", "Trovefold Pro konnte nicht starten", "Trovefold Pro wurde beendet",
            "Trovefold Pro wurde unerwartet beendet", "Port 8765 wird von einem anderen Programm verwendet.",
            "Ein anderes Trovefold verwendet den Datenordner bereits.",
            "Der Datenordner kann nicht verwendet werden: %1", "Der Server meldete: %1",
            "Der Server wurde sofort beendet (%1).", "Exit-Status %1", "Signal %1",
            "Der Server wurde über seine Seite oder von einem anderen Programm beendet.",
            "Wählen Sie Start in seinem Menü, um ihn wieder zu starten.",
            "Der Server antwortet seit zwei Minuten nicht.", "Der Server ist abgestürzt (%1)." } },
    { "fr",
        { "Trovefold Pro : en marche", "Trovefold Pro : démarrage", "Trovefold Pro : arrêté",
            "Trovefold Pro : arrêté — %1", "Trovefold Pro n’a pas pu démarrer", "Trovefold Pro s’est arrêté",
            "Trovefold Pro s’est arrêté de façon inattendue", "Le port 8765 est utilisé par un autre programme.",
            "Un autre Trovefold utilise déjà le dossier de données.", "Le dossier de données est inutilisable : %1",
            "Le serveur a signalé : %1", "Le serveur s’est arrêté aussitôt (%1).", "code de sortie %1", "signal %1",
            "Le serveur a été arrêté depuis sa page ou par un autre programme.",
            "Choisissez Start dans son menu pour le relancer.", "Le serveur ne répond plus depuis deux minutes.",
            "Le serveur a planté (%1)." } },
    { "es",
        { "Trovefold Pro: en marcha", "Trovefold Pro: iniciándose", "Trovefold Pro: detenido",
            "Trovefold Pro: detenido — %1", "No se pudo iniciar Trovefold Pro", "Trovefold Pro se ha detenido",
            "Trovefold Pro se detuvo de forma inesperada", "El puerto 8765 lo está usando otro programa.",
            "Otro Trovefold ya está usando la carpeta de datos.", "No se puede usar la carpeta de datos: %1",
            "El servidor informó: %1", "El servidor terminó de inmediato (%1).", "código de salida %1", "señal %1",
            "El servidor se detuvo desde su página o desde otro programa.",
            "Elija Start en su menú para volver a iniciarlo.", "El servidor lleva dos minutos sin responder.",
            "El servidor falló (%1)." } },
    { "it",
        { "Trovefold Pro: in esecuzione", "Trovefold Pro: avvio in corso", "Trovefold Pro: fermo",
            "Trovefold Pro: fermo — %1", "Impossibile avviare Trovefold Pro", "Trovefold Pro si è fermato",
            "Trovefold Pro si è fermato inaspettatamente", "La porta 8765 è usata da un altro programma.",
            "Un altro Trovefold sta già usando la cartella dei dati.", "La cartella dei dati non è utilizzabile: %1",
            "Il server ha segnalato: %1", "Il server è terminato subito (%1).", "codice di uscita %1", "segnale %1",
            "Il server è stato fermato dalla sua pagina o da un altro programma.",
            "Scegli Start nel suo menu per riavviarlo.", "Il server non risponde da due minuti.",
            "Il server si è bloccato (%1)." } },
    { "pt-BR",
        { "Trovefold Pro: em execução", "Trovefold Pro: iniciando", "Trovefold Pro: parado",
            "Trovefold Pro: parado — %1", "Não foi possível iniciar o Trovefold Pro", "O Trovefold Pro parou",
            "O Trovefold Pro parou inesperadamente", "A porta 8765 está sendo usada por outro programa.",
            "Outro Trovefold já está usando a pasta de dados.", "Não é possível usar a pasta de dados: %1",
            "O servidor informou: %1", "O servidor terminou imediatamente (%1).", "código de saída %1", "sinal %1",
            "O servidor foi parado pela sua página ou por outro programa.",
            "Escolha Start no menu dele para iniciá-lo de novo.", "O servidor não responde há dois minutos.",
            "O servidor travou (%1)." } },
} };

Translation const& translationFor(QString const& language)
{
    for (Translation const& translation : Translations) {
        if (language == QLatin1String(translation.language))
            return translation;
    }
    return Translations[0];
}

} // namespace

QString sessionLanguage() { return languageFor(QLocale::system().uiLanguages()); }

QString languageFor(QStringList const& preferred)
{
    for (QString const& name : preferred) {
        // Every Portuguese gets the Brazilian texts, the only Portuguese there are.
        if (name.startsWith(QLatin1String("pt")))
            return QStringLiteral("pt-BR");
        QString const base = name.section(QLatin1Char('-'), 0, 0).toLower();
        for (Translation const& translation : Translations) {
            if (base == QLatin1String(translation.language))
                return base;
        }
    }
    return QStringLiteral("en");
}

QString message(Message which, QString const& language)
{
    return QString::fromUtf8(translationFor(language).texts[static_cast<std::size_t>(which)]);
}

QString message(Message which)
{
    static QString const language = sessionLanguage();
    return message(which, language);
}

} // namespace trovefold::menubar
