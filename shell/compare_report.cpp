/*
 * Turns the worker's output, one JSON object per line, into a checked report and writes that
 * report out again as csv. take_line gives each line a fresh field_reader, which remembers the
 * first bad field, so a branch can read all its fields and test for an error once. Members are
 * assigned only after every check of a line has passed, which is what leaves the report untouched
 * by a refused line. The order is one start line, then the rows, then one end line, and started_
 * and ended_ enforce it. Rows are put in their sorted place as they arrive, so csv() needs no
 * sorting.
 */
#include "shell/compare_report.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <algorithm>
#include <cmath>

namespace {

// Whole numbers up to this are exact in a JSON number (a double).
constexpr double largest_exact_integer = 9007199254740992.0;

// Reads the fields of one line, remembering the first one that is wrong.
class field_reader {
 public:
  // Keeps a reference, not a copy: the object must outlive the reader, as the local one in
  // take_line does.
  explicit field_reader(const QJsonObject& object) : object_(object) {}

  // A wrong type yields an empty text and records the error, so the caller must look at error()
  // before it trusts the value.
  QString text(const char* key) {
    const QJsonValue value = object_.value(QLatin1String(key));
    if (!value.isString()) fail(key, "is not a text");
    return value.toString();
  }
  // A text that may also be missing or null (then empty).
  QString optional_text(const char* key) {
    const QJsonValue value = object_.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) return {};
    if (!value.isString()) fail(key, "is not a text");
    return value.toString();
  }
  // An empty result means either an allowed null or a recorded error; only error() tells the two
  // apart. A missing key is undefined rather than null, so it is an error even where null is
  // allowed.
  std::optional<double> number(const char* key, bool may_be_null) {
    const QJsonValue value = object_.value(QLatin1String(key));
    if (may_be_null && value.isNull()) return std::nullopt;
    if (!value.isDouble()) {
      fail(key, may_be_null ? "is neither a number nor null" : "is not a number");
      return std::nullopt;
    }
    return value.toDouble();
  }
  // Built on number(), with a check that the double is whole and exact: 12 passes, while 12.5 (its
  // floor is 12) and -1 are refused. With may_be_null false, an empty result always comes with an
  // error, which is why take_line may dereference once error() is empty.
  std::optional<qint64> count(const char* key, bool may_be_null) {
    const std::optional<double> value = number(key, may_be_null);
    if (!value) return std::nullopt;
    if (*value < 0 || *value > largest_exact_integer || std::floor(*value) != *value) {
      fail(key, "is not a whole number of zero or more");
      return std::nullopt;
    }
    return static_cast<qint64>(*value);
  }

  const QString& error() const { return error_; }

 private:
  // Only the first failure is kept; later ones must not overwrite it.
  void fail(const char* key, const char* what) {
    if (error_.isEmpty())
      error_ = QStringLiteral("\"%1\" %2").arg(QLatin1String(key), QLatin1String(what));
  }

  const QJsonObject& object_;
  QString error_;
};

// The order of rows_: a coded size before none, then the smaller size, then the lower index. Sizes
// 120 (index 4), none (index 1) and 120 (index 2) come out as indexes 2, 4, 1. Since no two rows
// share an index, no two compare equal.
bool sorts_before(const compare_row& a, const compare_row& b) {
  if (a.coded_size.has_value() != b.coded_size.has_value()) return a.coded_size.has_value();
  if (a.coded_size && *a.coded_size != *b.coded_size) return *a.coded_size < *b.coded_size;
  return a.index < b.index;
}

// One field of a csv line: quoted when it holds a comma, a quote or a line end.
QByteArray csv_field(const QString& text) {
  QByteArray bytes = text.toUtf8();
  if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\n') &&
      !bytes.contains('\r'))
    return bytes;
  // Inner quotes are doubled before the outer ones are added: a"b,c becomes "a""b,c".
  bytes.replace("\"", "\"\"");
  return '"' + bytes + '"';
}

// Up to 15 significant digits with a decimal point whatever the user's locale, as a decimal comma
// would split the field. No value gives an empty field.
QByteArray csv_number(const std::optional<double>& value) {
  return value ? QByteArray::number(*value, 'g', 15) : QByteArray();
}

}  // namespace

QString compare_report::take_line(const QByteArray& line) {
  if (ended_) return QStringLiteral("a line follows the end line");
  QJsonParseError parse{};
  const QJsonDocument document = QJsonDocument::fromJson(line, &parse);
  if (parse.error != QJsonParseError::NoError)
    return QStringLiteral("it is not JSON (%1 at character %2)")
        .arg(parse.errorString())
        .arg(parse.offset);
  if (!document.isObject()) return QStringLiteral("it is not a JSON object");
  const QJsonObject object = document.object();
  field_reader read(object);
  const QString event = read.text("event");
  if (!read.error().isEmpty()) return read.error();

  if (event == QLatin1String("start")) {
    if (started_) return QStringLiteral("a second start line");
    const QString source = read.text("source");
    const std::optional<qint64> size = read.count("size", false);
    const std::optional<qint64> methods = read.count("methods", false);
    // null when the worker was given a password of the user's, which it never repeats.
    const QString password = read.optional_text("password");
    if (!read.error().isEmpty()) return read.error();
    // Checked before the value is narrowed to int, which a count up to the exact limit could
    // overflow.
    if (*methods > 1000) return QStringLiteral("\"methods\" is far more than the list holds");
    started_ = true;
    source_ = source;
    size_ = *size;
    methods_ = static_cast<int>(*methods);
    password_ = password;
    return {};
  }
  if (!started_) return QStringLiteral("the first line is not the start line");

  if (event == QLatin1String("row")) {
    compare_row row;
    const std::optional<qint64> index = read.count("index", false);
    row.name = read.text("name");
    row.alias = read.text("alias");
    row.coded_size = read.count("coded_size", true);
    row.ratio = read.number("ratio", true);
    row.saving_percent = read.number("saving_percent", true);
    row.encode_mbps = read.number("encode_mbps", true);
    row.decode_mbps = read.number("decode_mbps", true);
    row.round_trip = read.text("round_trip");
    row.reason = read.optional_text("reason");
    if (!read.error().isEmpty()) return read.error();
    if (*index > 1000) return QStringLiteral("\"index\" is far beyond the list");
    row.index = static_cast<int>(*index);
    if (row.round_trip != QLatin1String("verified") &&
        row.round_trip != QLatin1String("no decoder") && !row.failed())
      return QStringLiteral(
                 "\"round_trip\" is \"%1\", not \"verified\", \"no decoder\" or "
                 "\"FAILED\"")
          .arg(row.round_trip);
    // The reverse is allowed: a FAILED row may have a coded size, when the encode worked and the
    // decode did not.
    if (!row.coded_size && !row.failed())
      return QStringLiteral("a method without a coded size is not marked FAILED");
    // Together with the count check at the end line, this makes a report that has ended hold
    // exactly methods_ rows.
    if (static_cast<int>(rows_.size()) >= methods_)
      return QStringLiteral("more rows than the %1 the start line announced").arg(methods_);
    for (const compare_row& seen : rows_)
      if (seen.index == row.index)
        return QStringLiteral("a second row for index %1").arg(row.index);
    // Inserting at the upper bound keeps rows_ sorted after every line, so rows() can be shown
    // while the run is still going.
    rows_.insert(std::upper_bound(rows_.begin(), rows_.end(), row, sorts_before), row);
    return {};
  }

  if (event == QLatin1String("end")) {
    // Read directly, not with optional_text, because the key has to be there: a missing one is
    // neither null nor a text and is refused. A null is taken and leaves best_ empty.
    const QJsonValue best = object.value(QLatin1String("best"));
    if (!best.isNull() && !best.isString())
      return QStringLiteral("\"best\" is neither a text nor null");
    const std::optional<double> seconds = read.number("seconds", false);
    if (!read.error().isEmpty()) return read.error();
    if (static_cast<int>(rows_.size()) != methods_)
      return QStringLiteral("the end line comes after %1 of %2 rows")
          .arg(rows_.size())
          .arg(methods_);
    ended_ = true;
    best_ = best.toString();
    seconds_ = *seconds;
    return {};
  }
  return QStringLiteral("the event \"%1\" is unknown").arg(event);
}

int compare_report::failed_rows() const {
  return static_cast<int>(std::count_if(rows_.begin(), rows_.end(),
                                        [](const compare_row& row) { return row.failed(); }));
}

// The fields below must stay in the order of the heading line.
QByteArray compare_report::csv() const {
  QByteArray out =
      "method,alias,coded_size,ratio,saving_percent,encode_mbps,decode_mbps,round_trip,reason\n";
  for (const compare_row& row : rows_) {
    QList<QByteArray> fields{csv_field(row.name),
                             csv_field(row.alias),
                             row.coded_size ? QByteArray::number(*row.coded_size) : QByteArray(),
                             csv_number(row.ratio),
                             csv_number(row.saving_percent),
                             csv_number(row.encode_mbps),
                             csv_number(row.decode_mbps),
                             csv_field(row.round_trip),
                             csv_field(row.reason)};
    out += fields.join(',') + '\n';
  }
  return out;
}
