// messages.h: what the launcher tells the user in notifications and the tooltip, in the session's language.
#pragma once

#include <QString>
#include <QStringList>

namespace trovefold::menubar {

enum class Message {
    TooltipRunning,
    TooltipStarting,
    TooltipStopped,
    TooltipFailed, // %1: the reason
    CouldNotStart,
    HasStopped,
    StoppedUnexpectedly,
    PortInUse,
    FolderInUse,
    FolderBlocked,  // %1: the server's own (English) line
    ServerReported, // %1: the server's own line
    EndedAtOnce,    // %1: ExitStatus or Signal
    ExitStatus,     // %1: a number
    Signal,         // %1: a number
    StoppedFromOutside,
    StartAgain,
    NoAnswer,
    Crashed, // %1: ExitStatus or Signal
};

/// The languages with a translation: Russian (the source of the product's texts), English, German, French,
/// Spanish, Italian and Brazilian Portuguese, named as the page names them ("ru", "en", ..., "pt-BR").
/// The first of the session's languages (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) that has one, else "en".
[[nodiscard]] QString sessionLanguage();
/// The same choice from a list of BCP 47 names in order of preference (as QLocale::uiLanguages() gives them).
[[nodiscard]] QString languageFor(QStringList const& preferred);

/// The message in `language` (one of sessionLanguage()'s answers; anything else gives English).
[[nodiscard]] QString message(Message which, QString const& language);

/// The message in the session's language.
[[nodiscard]] QString message(Message which);

} // namespace trovefold::menubar
