// The Code Several Files window on the offscreen platform: a folder of 200 files coded into a
// destination folder and decoded back byte for byte, each output named as the command line
// names it; Stop half-way leaves every old output whole or replaced by its complete new one,
// and nothing half-written; an existing output is replaced only when the window is told to.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "codecs/methods.h"
#include "shell/batch_window.h"
#include "shell/zorvak_app.h"

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened also reads as an empty string, so a missing file and an empty one
  // look alike to the callers.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_all(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  // The temporary stream is closed at the end of this statement, so the data is written out before
  // the function returns.
  std::ofstream(path, std::ios::binary) << data;
}

// The same seed and size give the same bytes on every run. Whole words are appended until the size
// is reached and the last one is cut to fit; a size of 0 gives an empty string.
std::string sample(int seed, std::size_t size) {
  std::mt19937 random(static_cast<unsigned>(seed));
  std::string text;
  const char* words[] = {"zorvak ", "codes ", "files ", "side ", "by ", "side\n", "\x01\xff"};
  while (text.size() < size) text += words[random() % 7];
  text.resize(size);
  return text;
}

int files_in(const fs::path& folder) {
  int count = 0;
  for (const auto& item : fs::recursive_directory_iterator(folder))
    if (item.is_regular_file()) ++count;
  return count;
}

}  // namespace

class batch_test : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> dir;
  QStringList boxes;
  fs::path root() const { return dir->path().toStdString(); }

  // The caller owns the window through a unique_ptr, so deletion on close is turned off: a window
  // that deleted itself would be deleted twice. Message texts are collected in boxes instead of
  // being shown.
  batch_window* window_for(MethodIndex method) {
    auto* window = new batch_window(method);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->set_box_presenter([this](QWidget*, const QString& text) { boxes << text; });
    return window;
  }
  static bool run(batch_window* window, job_direction direction) {
    // The spy has to be connected before start, and wait counts only a signal that arrives while
    // it is waiting. The result is false both when start refuses and when two minutes pass.
    QSignalSpy ended(window, &batch_window::run_ended);
    if (!window->start(direction)) return false;
    return ended.wait(120000);
  }

 private slots:
  void init() {
    // QTest calls init before each test function; replacing the pointer removes the previous
    // test's folder and its files.
    dir = std::make_unique<QTemporaryDir>();
    boxes.clear();
  }

  void a_folder_codes_and_decodes_back() {
    // Multiples of three go into data/sub and the rest into data itself. Sizes run from 0 bytes
    // for file0 to 19303 for file199, so an empty file is coded too.
    for (int i = 0; i < 200; ++i)
      write_all(root() / "data" / (i % 3 ? "" : "sub") / ("file" + std::to_string(i) + ".txt"),
                sample(i, static_cast<std::size_t>(i * 97)));
    std::unique_ptr<batch_window> encoder(window_for(method_by_name("lzss")));
    encoder->add_paths({QString::fromStdString((root() / "data").string())});
    QCOMPARE(encoder->file_count(), 200);
    encoder->set_destination(QString::fromStdString((root() / "coded").string()));
    fs::create_directory(root() / "coded");
    QVERIFY(run(encoder.get(), job_direction::encode));
    for (const QString& result : encoder->results())
      QVERIFY2(result.startsWith(QStringLiteral("Done")), qPrintable(result));
    QVERIFY(fs::exists(root() / "coded" / "data" / "sub" / "file0.txt.lzss"));
    QCOMPARE(files_in(root() / "coded"), 200);

    std::unique_ptr<batch_window> decoder(window_for(0));  // the method comes from each file
    decoder->add_paths({QString::fromStdString((root() / "coded" / "data").string())});
    fs::create_directory(root() / "plain");
    decoder->set_destination(QString::fromStdString((root() / "plain").string()));
    QVERIFY(run(decoder.get(), job_direction::decode));
    for (const QString& result : decoder->results())
      QVERIFY2(result.startsWith(QStringLiteral("Done")), qPrintable(result));
    // The walk goes over the sources, so an output that is missing reads as empty and differs from
    // its source. Only the empty file0 would slip through, and the count of 200 below catches
    // that.
    for (const auto& item : fs::recursive_directory_iterator(root() / "data")) {
      if (!item.is_regular_file()) continue;
      const fs::path back = root() / "plain" / "data" / fs::relative(item.path(), root() / "data");
      QVERIFY2(read_all(back) == read_all(item.path()), qPrintable(QString::fromStdString(back)));
    }
    QCOMPARE(files_in(root() / "plain"), 200);
    QVERIFY(boxes.isEmpty());
  }

  void stop_leaves_every_old_output_whole() {
    const std::string old("an old output");
    for (int i = 0; i < 24; ++i) {
      // Each source is 1 MiB, so that the 24 of them on two threads outlast the 300 ms wait before
      // stop.
      write_all(root() / ("big" + std::to_string(i)), sample(i, 1 << 20));
      write_all(root() / ("big" + std::to_string(i) + ".dmc"), old);
    }
    std::unique_ptr<batch_window> window(window_for(method_by_name("dmc")));
    window->set_threads(2);
    window->set_replace(true);
    QStringList paths;
    for (int i = 0; i < 24; ++i)
      paths << QString::fromStdString((root() / ("big" + std::to_string(i))).string());
    window->add_paths(paths);
    QSignalSpy ended(window.get(), &batch_window::run_ended);
    QVERIFY(window->start(job_direction::encode));
    QTest::qWait(300);
    window->stop();
    QVERIFY(ended.wait(120000));
    int stopped = 0;
    const QStringList results = window->results();
    // Relies on results standing in the order in which the paths were added.
    for (int i = 0; i < 24; ++i) {
      const std::string output = read_all(root() / ("big" + std::to_string(i) + ".dmc"));
      if (results[i].startsWith(QStringLiteral("Done"))) {
        QVERIFY(output != old && !output.empty());
      } else {
        QCOMPARE(output, old);
        ++stopped;
      }
    }
    // If every file were done, the stop would have come too late to test anything.
    QVERIFY(stopped > 0);
    // 24 sources and 24 outputs; a leftover temporary file would raise the count.
    QCOMPARE(files_in(root()), 48);  // nothing half-written beside them
  }

  void an_existing_output_needs_consent() {
    write_all(root() / "a.txt", "abc");
    write_all(root() / "a.txt.lzss", "keep me");
    std::unique_ptr<batch_window> window(window_for(method_by_name("lzss")));
    window->add_paths({QString::fromStdString((root() / "a.txt").string())});
    // The run itself still succeeds: the refusal is reported as that file's result, not as a box.
    QVERIFY(run(window.get(), job_direction::encode));
    QVERIFY2(window->results().front().contains(QStringLiteral("tick Replace existing files")),
             qPrintable(window->results().front()));
    QCOMPARE(read_all(root() / "a.txt.lzss"), std::string("keep me"));
    window->set_replace(true);
    QVERIFY(run(window.get(), job_direction::encode));
    QVERIFY(window->results().front().startsWith(QStringLiteral("Done")));
    QVERIFY(read_all(root() / "a.txt.lzss") != "keep me");
    // Nothing to code, or a heading as the method: said at once.
    std::unique_ptr<batch_window> empty(window_for(0));
    QVERIFY(!empty->start(job_direction::encode));
    // boxes gathers the texts of both windows, so a count of one also shows that the two runs
    // above raised none.
    QCOMPARE(boxes.size(), 1);
  }
};

int main(int argc, char** argv) {
  CZorvakApp app(argc, argv);
  batch_test test;
  return QTest::qExec(&test, argc, argv);
}

#include "batch_test.moc"
