// The Compare Methods window's worker: one thread that runs a comparison (files/compare.h)
// and hands every finished row, and the run's end, to the window through queued signals. The
// comparison's own pool codes the methods side by side; this thread only waits for it and
// passes its results on, so that the window's thread never waits for a method. Nothing here
// touches a widget.
#pragma once

#include <QString>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "files/compare.h"

Q_DECLARE_METATYPE(compare_row)

class compare_thread : public QThread {
  Q_OBJECT

 public:
  using after_encode_hook = std::function<void(const method_entry&, int fd, std::uint64_t size)>;

  struct settings {
    int source_fd = -1;  // a regular file's descriptor, closed by the thread when it ends
    std::string source_name;
    int threads = 1;                 // methods coded at once
    after_encode_hook after_encode;  // tests damage the coded data here
  };

  explicit compare_thread(QObject* parent = nullptr);
  // Stops a run and waits for it: nothing outlives the window that started it.
  ~compare_thread() override;

  // Begins a run numbered run (its signals carry the number), once the last one has said it
  // ended.
  void begin(int run, settings what);
  // Asks the run to end: no method starts after it, the running ones end at their next
  // buffer, and their rows are not reported. Any thread may ask.
  void ask_to_stop() noexcept { stop_.store(true, std::memory_order_relaxed); }
  bool stop_asked() const noexcept { return stop_.load(std::memory_order_relaxed); }

 signals:
  // A method has finished (in the order they finish).
  void row_finished(int run, const compare_row& row);
  // The run has ended: every row was sent before this. error is set when it could not go on
  // (a thread that could not start, no memory); seconds is the whole run's time.
  void run_ended(int run, bool stopped, double seconds, const QString& error);

 protected:
  void run() override;

 private:
  int run_ = 0;
  settings settings_;
  std::atomic<bool> stop_{false};
};
