// Writes the icon's two pictures as PNG files for the desktop's icon theme:
//   zorvak-icon-png DIRECTORY   ->  DIRECTORY/zorvak-32.png, DIRECTORY/zorvak-16.png
#include <QDir>
#include <QImage>
#include <cstdio>

#include "shell/resources/zorvak-16.xpm"
#include "shell/resources/zorvak-32.xpm"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zorvak-icon-png DIRECTORY\n");
    return 1;
  }
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  const bool ok =
      QImage(zorvak_32_xpm).save(dir.filePath(QStringLiteral("zorvak-32.png")), "PNG") &&
      QImage(zorvak_16_xpm).save(dir.filePath(QStringLiteral("zorvak-16.png")), "PNG");
  if (!ok) std::fprintf(stderr, "zorvak-icon-png: cannot write the pictures into %s\n", argv[1]);
  return ok ? 0 : 1;
}
