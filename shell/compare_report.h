// What a run of `zorvak-cli compare --format jsonl FILE` has reported so far: its start line
// (the source, its size, how many methods follow, the throwaway password), one row per method
// in the order they finished, and its end line (the best method's alias, the seconds taken).
// Every line is checked before it is taken, so a worker that prints something else is caught
// at the first line that is wrong, and nothing it said before that is lost.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

struct compare_row {
  int index = -1;  // the method's index in the method list (headings included)
  QString name;    // the list text
  QString alias;
  std::optional<qint64> coded_size;  // none when the encode failed
  std::optional<double> ratio;       // coded size / source size
  std::optional<double> saving_percent;
  std::optional<double> encode_mbps;
  std::optional<double> decode_mbps;  // none without a decoder or after a failed decode
  QString round_trip;                 // "verified", "no decoder" or "FAILED"
  QString reason;                     // why it FAILED

  bool failed() const { return round_trip == QLatin1String("FAILED"); }
};

class compare_report {
 public:
  // Takes one line of the worker's output (without its line end). Returns an empty text when
  // the line was taken, else what is wrong with it; the report is then left as it was.
  QString take_line(const QByteArray& line);

  bool started() const { return started_; }
  bool ended() const { return ended_; }
  const QString& source() const { return source_; }
  qint64 source_size() const { return size_; }
  int methods() const { return methods_; }
  const QString& password() const { return password_; }
  // The alias of the smallest coded size that decoded back (or has no decoder), from the end
  // line; empty before it or when no method qualified.
  const QString& best() const { return best_; }
  double seconds() const { return seconds_; }

  // The rows so far, by coded size (a failed encode last), equal sizes in list order.
  const std::vector<compare_row>& rows() const { return rows_; }
  int failed_rows() const;

  // The table as comma-separated values, the command's own csv columns, sorted as rows().
  QByteArray csv() const;

 private:
  bool started_ = false;
  bool ended_ = false;
  QString source_;
  qint64 size_ = 0;
  int methods_ = 0;
  QString password_;
  QString best_;
  double seconds_ = 0;
  std::vector<compare_row> rows_;
};
