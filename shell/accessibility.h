// What assistive technology is told about the dialogs: every control's name and description,
// the captions tied to the values they name, and the password box as a password field.
#pragma once

#include <QString>

class QWidget;

// Names and describes the main dialog's controls (found by their template IDs): the boxes
// and buttons get names of their own where their captions say too little ("..."), every
// control with an ID its tooltip as its description, and the Status, Read, Written and Ratio
// captions label the values beside them.
void describe_main_dialog(QWidget* dialog);

// Makes the password box known to assistive technology as an editable password field whose
// text is its masks. Safe to call more than once.
void install_password_box_accessibility();
