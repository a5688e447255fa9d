// What assistive technology is told about the dialogs: every control's name and description,
// the captions tied to the values they name, and the password box as a password field.
#pragma once

#include <QString>

class QFileDialog;
class QWidget;

// Names and describes the main dialog's controls (found by their template IDs): the boxes
// and buttons get names of their own where their captions say too little ("..."), every
// control with an ID its tooltip as its description, and the Status, Read, Written and Ratio
// captions label the values beside them.
// The file dialogs it opens are named as they are shown (describe_file_dialog).
void describe_main_dialog(QWidget* dialog);

// Names the file dialog's folder list, type list and name box by what they are rather than
// by what they show, and the password file dialog by what it is for.
void describe_file_dialog(QFileDialog* chooser);

// Makes the password box known to assistive technology as an editable password field whose
// text is its masks. Safe to call more than once.
void install_password_box_accessibility();
