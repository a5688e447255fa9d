// The dialogs' font and the application's icon (resource 128).
#pragma once

#include <QFont>
#include <QIcon>
#include <QPixmap>

// A sans-serif face of about 8 points whose captions fit the templates' rectangles: DejaVu
// Sans Condensed (or DejaVu Sans where it is missing) at the largest size from 8 points down
// at which every caption fits; 7.5 points for the condensed face.
QFont dialog_font();

// The icon's two pictures, 32 by 32 and 16 by 16 pixels in 16 colours.
QPixmap icon_picture(int size);
QIcon application_icon();
