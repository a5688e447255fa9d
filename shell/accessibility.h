// What assistive technology is told about the dialogs: every control's name and description,
// the captions tied to the values they name, and the password box as a password field.
#pragma once

#include <QString>

class QFileDialog;
class QTextBrowser;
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

// Makes the dialogs' own controls known to assistive technology: the password box as an
// editable password field whose text is its masks, the method list by what it is, the values
// by their captions, the help window as a document, the comparison's charts as a picture.
// Safe to call more than once.
void install_accessibility();

// Makes the help window known as a document (its text readable through the text interface).
void describe_help_window(QTextBrowser* browser);
