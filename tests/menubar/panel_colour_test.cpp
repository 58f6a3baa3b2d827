// panel_colour_test.cpp: which form the tray icon takes for what the desktop tells of itself.
#include "menubar/panel_colour.h"

#include <gmock/gmock.h>

#include <ostream>

namespace trovefold::menubar {
namespace {

struct Desktop {
    char const* requested;      // TROVEFOLD_TRAY_ICON
    char const* currentDesktop; // XDG_CURRENT_DESKTOP
    ColourScheme scheme;
    IconForm form;
};

void PrintTo(Desktop const& desktop, std::ostream* out)
{
    *out << "'" << desktop.requested << "' on '" << desktop.currentDesktop << "' scheme "
         << static_cast<int>(desktop.scheme);
}

class IconFormTest : public ::testing::TestWithParam<Desktop> { };

TEST_P(IconFormTest, FollowsTheRequestTheDesktopAndItsScheme)
{
    Desktop const& desktop = GetParam();
    EXPECT_EQ(iconFormFor(
                  QString::fromLatin1(desktop.requested), QString::fromLatin1(desktop.currentDesktop), desktop.scheme),
        desktop.form);
}

INSTANTIATE_TEST_SUITE_P(Desktops, IconFormTest,
    ::testing::Values(
        // Nothing told: the coloured icon, which reads on any panel.
        Desktop { "", "", ColourScheme::NoPreference, IconForm::Coloured },
        Desktop { "", "XFCE", ColourScheme::NoPreference, IconForm::Coloured },
        // A scheme told: panels follow it.
        Desktop { "", "KDE", ColourScheme::PreferDark, IconForm::LightGlyph },
        Desktop { "", "KDE", ColourScheme::PreferLight, IconForm::DarkGlyph },
        // GNOME's top bar is dark in both schemes, also when named in a list.
        Desktop { "", "GNOME", ColourScheme::PreferLight, IconForm::LightGlyph },
        Desktop { "", "ubuntu:GNOME", ColourScheme::NoPreference, IconForm::LightGlyph },
        // The user's choice wins over everything.
        Desktop { "dark", "GNOME", ColourScheme::PreferDark, IconForm::DarkGlyph },
        Desktop { "light", "KDE", ColourScheme::PreferLight, IconForm::LightGlyph },
        Desktop { "colour", "GNOME", ColourScheme::PreferDark, IconForm::Coloured },
        Desktop { "color", "", ColourScheme::PreferDark, IconForm::Coloured },
        // An unknown choice is no choice.
        Desktop { "purple", "KDE", ColourScheme::PreferDark, IconForm::LightGlyph }));

} // namespace
} // namespace trovefold::menubar
