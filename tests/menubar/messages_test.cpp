// messages_test.cpp: every language says every message with the same blanks, and the session's language is found.
#include "menubar/messages.h"

#include <QRegularExpression>

#include <gmock/gmock.h>

namespace trovefold::menubar {
namespace {

constexpr Message LastMessage = Message::Crashed;
char const* const Languages[] = { "ru", "en", "de", "fr", "es", "it", "pt-BR" };

QStringList placeholders(QString const& text)
{
    QStringList found;
    for (QRegularExpressionMatch const& match : QRegularExpression(QStringLiteral("%\\d")).globalMatch(text))
        found << match.captured();
    return found;
}

TEST(MessagesTest, EveryLanguageHasEveryMessageWithTheBlanksOfTheEnglishOne)
{
    for (int index = 0; index <= static_cast<int>(LastMessage); ++index) {
        auto const which = static_cast<Message>(index);
        QString const english = message(which, QStringLiteral("en"));
        ASSERT_FALSE(english.isEmpty()) << index;
        for (char const* language : Languages) {
            QString const text = message(which, QString::fromLatin1(language));
            EXPECT_FALSE(text.isEmpty()) << language << " " << index;
            EXPECT_EQ(placeholders(text), placeholders(english)) << language << ": " << text.toStdString();
        }
    }
}

struct Preference {
    QStringList preferred;
    char const* chosen;
};

TEST(MessagesTest, TheFirstPreferredLanguageWithATranslationIsChosen)
{
    Preference const cases[] = {
        { { QStringLiteral("de-DE"), QStringLiteral("de") }, "de" },
        { { QStringLiteral("ru-RU") }, "ru" },
        { { QStringLiteral("pt-PT") }, "pt-BR" }, // the only Portuguese there is
        { { QStringLiteral("pt-BR") }, "pt-BR" },
        { { QStringLiteral("sv-SE"), QStringLiteral("fr-CA") }, "fr" },
        { { QStringLiteral("ja-JP") }, "en" },
        { {}, "en" },
    };
    for (Preference const& preference : cases)
        EXPECT_EQ(languageFor(preference.preferred), QString::fromLatin1(preference.chosen))
            << preference.preferred.join(QLatin1Char(',')).toStdString();
}

TEST(MessagesTest, AnUnknownLanguageGetsEnglish)
{
    EXPECT_EQ(
        message(Message::PortInUse, QStringLiteral("xx")), QStringLiteral("Port 8765 is used by another program."));
}

} // namespace
} // namespace trovefold::menubar
