#pragma once
// Icons that follow the theme. The program's pictures are drawn white and light grey for the dark
// theme's panels; under the light theme an icon made here draws each such picture dark: its grey
// parts with their lightness turned over (white becomes the light theme's text colour, dark
// details become light), its coloured parts as they are. Pictures that already stand out of a
// light panel (coloured, or dark) are drawn as they are. The choice is made each time the icon is
// drawn, so icons made before the theme is chosen follow it too. Main thread only.

#include <QIcon>
#include <QImage>
#include <QString>

// The theme the icons are drawn for: light (true) or dark (false, the default).
void zuiSetLightTheme(bool light);
bool zuiLightTheme();

// The icon of the picture file (a path such as "UI:name.png" or ":/UI/name.png"), drawn for the
// theme.
QIcon zuiThemeIcon(const QString& file);
// The icon, its pictures drawn for the theme; a null icon stays null.
QIcon zuiThemeIcon(const QIcon& icon);

// Whether the picture is drawn light for dark panels: most of what it draws is grey (not
// coloured) and that grey would not stand out of a light panel (contrast below 3:1 against
// #ececec).
bool zuiIsLightPicture(const QImage& picture);
// The picture as the light theme draws it: a light picture with its grey parts made dark, any
// other picture as it is.
QImage zuiPictureForLightTheme(const QImage& picture);
