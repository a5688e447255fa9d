// zorvak: the desktop face of the file coder, one dialog.
#include "shell/zorvak_app.h"

int main(int argc, char** argv) {
  CZorvakApp app(argc, argv);
  app.init_instance();
  // No message loop after the dialog: the program ends here, whatever a worker still does.
  end_program(0);
}
