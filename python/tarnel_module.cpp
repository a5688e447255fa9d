// The Python module `tarnel`: Tarnel's C face (tarnel.h) as functions on bytes and on paths.
//
// Every call codes with the GIL released, so Python threads code side by side. The input is
// pinned for the call (a buffer export keeps a bytearray from being resized under the coder)
// and the password is copied, so nothing the coder reads belongs to Python while it runs.
// A job started on the main thread looks for a pending signal a few times a second, so Ctrl-C
// ends a long job (a file job leaves no partial output) with KeyboardInterrupt.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "tarnel.h"

namespace py = pybind11;

namespace {

// ---- Exceptions -----------------------------------------------------------------------------

struct error_class {
  int status;
  const char* name;
  // The address of the interpreter's variable, not its value: the pointer is followed only in
  // add_error_classes, when the interpreter is running.
  PyObject* const* builtin;  // a built-in exception it also is, or null
  const char* doc;
};

// Where a built-in exception says the same, the class is also that one, so that code which
// catches LookupError, ValueError, MemoryError or OSError catches these too.
const error_class error_classes[] = {
    {TARNEL_BAD_ARGUMENT, "BadArgument", &PyExc_ValueError,
     "An argument the library refused (a password holding a zero byte, for one)."},
    {TARNEL_UNKNOWN_METHOD, "UnknownMethod", &PyExc_LookupError,
     "No method of that name, alias or index (a heading of the list is not a method)."},
    {TARNEL_NO_SUCH_DIRECTION, "NoSuchDirection", &PyExc_ValueError,
     "The method cannot code in that direction (Nibble-Byte has no decoder)."},
    {TARNEL_PASSWORD_NEEDED, "PasswordNeeded", &PyExc_ValueError,
     "The method is a password cipher and no password (or an empty one) was given."},
    {TARNEL_SOURCE_TOO_LONG, "SourceTooLong", &PyExc_ValueError,
     "The source is longer than the method's encoder can record."},
    {TARNEL_NEEDS_KNOWN_LENGTH, "NeedsKnownLength", nullptr,
     "The encoder reads its source twice or needs its length first, and the source "
     "is not a regular file."},
    {TARNEL_MALFORMED_INPUT, "MalformedInput", nullptr,
     "The coded input is damaged or was not coded with this method."},
    {TARNEL_OUT_OF_MEMORY, "OutOfMemory", &PyExc_MemoryError,
     "The job could not have the memory it needed."},
    {TARNEL_OUTPUT_LIMIT, "OutputLimit", nullptr,
     "The output would have been longer than the output_limit given."},
    {TARNEL_READ_FAILED, "ReadFailed", &PyExc_OSError,
     "The source could not be read, or it changed length while it was coded."},
    {TARNEL_WRITE_FAILED, "WriteFailed", &PyExc_OSError, "The output could not be written."},
    {TARNEL_FILE_REFUSED, "FileRefused", &PyExc_OSError,
     "A file job refused its source or output: no such file, a directory, no method "
     "to be told from the name, an output that is not safe to write."},
    {TARNEL_FILE_EXISTS, "FileExists", &PyExc_FileExistsError,
     "The output file exists and overwrite was not given; nothing was touched."},
    {TARNEL_CANCELLED, "Cancelled", nullptr, "The job was asked to end before it was done."},
    {TARNEL_INTERNAL_ERROR, "InternalError", nullptr,
     "A fault inside the library; please report it."},
};

// The classes live as long as the process (the module is never unloaded).
PyObject* base_error = nullptr;
// Indexed by status code. Slots without a class, such as 0 for TARNEL_OK, stay null, and
// raise_status then falls back to base_error.
std::array<PyObject*, 32> error_by_status{};

// Creates Error first, because each later class names it as a base, then one class per table row.
// It must run before anything can reach raise_status.
void add_error_classes(py::module_& module) {
  // The global keeps the reference that creation returns, so the class stays alive even if a
  // program deletes the module's attribute.
  base_error = PyErr_NewExceptionWithDoc(
      "tarnel.Error",
      "The base of every error the library reports.\n\n"
      "str(error) is the library's report on one line; error.status is the library's\n"
      "status code and error.detail its report as it gave it.",
      nullptr, nullptr);
  if (!base_error) throw py::error_already_set();
  module.add_object("Error", py::handle(base_error).inc_ref());
  for (const error_class& entry : error_classes) {
    // Python wants the dotted form: for "tarnel.BadArgument" it takes "tarnel" as the class's
    // module and the rest as its name.
    const std::string qualified = std::string("tarnel.") + entry.name;
    // UnknownMethod, for example, gets the bases (Error, LookupError), so either except clause
    // catches it. Error comes first and so is searched first for attributes.
    py::tuple bases = entry.builtin
                          ? py::make_tuple(py::handle(base_error), py::handle(*entry.builtin))
                          : py::make_tuple(py::handle(base_error));
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), entry.doc, bases.ptr(), nullptr);
    if (!type) throw py::error_already_set();
    // at() checks the index, so a row whose status is 32 or more makes the import fail instead of
    // writing past the array. The array has to grow before such a status is added.
    error_by_status.at(entry.status) = type;
    module.add_object(entry.name, py::handle(type).inc_ref());
  }
}

// A codec's report comes in the library's fixed layout (a heading, the message, "Function: f",
// "Code: n", a line each); the exception's text is the message and the function on one line.
// Any other detail (a file job's) is already one sentence.
std::string message_of(int status, const std::string& detail) {
  if (detail.empty()) return tarnel_status_text(status);
  // Compared byte for byte, with its spelling and the blank before the first newline. If the
  // library's heading changes and this does not, reports pass through whole, on several lines.
  static constexpr std::string_view heading =
      "Error occured in Tarnel: \n(C++ Exception Handling disabled)\n";
  const std::string_view text(detail);
  if (!text.starts_with(heading)) return detail;
  std::string_view rest = text.substr(heading.size());
  // Searches from the end, so a message that itself holds such a line keeps it and only the last
  // one is cut off.
  const std::size_t function_at = rest.rfind("\nFunction: ");
  // When there is no function line, function_at is npos and substr takes all of the rest as the
  // message.
  std::string_view message = rest.substr(0, function_at);
  std::string_view function;
  if (function_at != std::string_view::npos) {
    // 11 is the length of "\nFunction: ": the newline, nine characters up to the colon and a
    // blank. With the rest "bad table\nFunction: f\nCode: 3", this leaves "f\nCode: 3", the next
    // line cuts it to "f", and the result is "bad table (in f)".
    function = rest.substr(function_at + 11);
    function = function.substr(0, function.find('\n'));
  }
  std::string result(message);
  std::replace(result.begin(), result.end(), '\n', ' ');
  if (!function.empty()) result += " (in " + std::string(function) + ")";
  return result;
}

// Raises the class of a status with the library's report (or the status's sentence when the
// library left none). error.detail keeps the report as the library gave it.
[[noreturn]] void raise_status(int status, const std::string& detail) {
  PyObject* type = base_error;
  // The range is tested before the slot is read. A negative status, one of 32 or more, or one
  // whose slot is null raises plain Error, with the number still in error.status.
  if (status >= 0 && static_cast<std::size_t>(status) < error_by_status.size() &&
      error_by_status[status]) {
    type = error_by_status[status];
  }
  // Built as an instance first, because status and detail have to be set on the object before it
  // is raised.
  py::object error = py::handle(type)(message_of(status, detail));
  error.attr("status") = status;
  error.attr("detail") = detail;
  // The order matters: error_already_set picks up the error that is pending in the interpreter, so
  // it must be set before the throw.
  PyErr_SetObject(type, error.ptr());
  throw py::error_already_set();
}

// For lookups that fail on this side, before any job is started. The message serves as both the
// exception's text and its detail.
[[noreturn]] void raise_unknown_method(const std::string& message) {
  raise_status(TARNEL_UNKNOWN_METHOD, message);
}

// ---- The method list ------------------------------------------------------------------------

// Held for the process as plain handles: the module is never unloaded.
py::handle method_type;       // tarnel.Method
// This handle and method_type are null until the module's init function fills them, so
// make_method, method_index and code_file cannot be used before that.
py::handle file_result_type;  // tarnel.FileResult

py::object make_method(int index) {
  tarnel_method_info info{};
  // The library refuses a struct_size that is too small, and the braces above left it at 0, so it
  // must be set before the call.
  info.struct_size = sizeof info;
  if (tarnel_method_info_get(index, &info) != TARNEL_OK) {
    raise_unknown_method("no method of index " + std::to_string(index));
  }
  // The library's 0 means no limit and becomes None, so that Python code cannot take it for a
  // longest length of zero. Both branches are wrapped as py::object to give the conditional one
  // type.
  py::object longest =
      info.longest_source ? py::object(py::int_(info.longest_source)) : py::object(py::none());
  // The values go in by position, so their order must match the field list given to
  // make_namedtuple for "Method". The casts turn the C ints into True and False.
  return method_type(index, info.text, info.alias, bool(info.is_heading), bool(info.can_encode),
                     bool(info.can_decode), bool(info.irreversible), bool(info.needs_password),
                     bool(info.needs_known_length), longest);
}

// A method given as a Method, a list text or alias (any case) or an index.
int method_index(const py::handle& method) {
  // A Method carries its index, so no lookup by name is needed. The number is not range-checked
  // here; make_method and the library do that when they use it.
  if (py::isinstance(method, method_type)) return method.attr("index").cast<int>();
  if (py::isinstance<py::str>(method)) {
    const std::string name = method.cast<std::string>();
    // c_str() would end at the first zero byte, and "lzss\0x" would be found as "lzss". Such a
    // name therefore counts as unknown without being looked up.
    const int index =
        name.find('\0') == std::string::npos ? tarnel_method_lookup(name.c_str()) : -1;
    if (index < 0) raise_unknown_method("unknown method '" + name + "'");
    return index;
  }
  // In Python bool is a subclass of int, so without the second test True would select entry 1.
  if (py::isinstance<py::int_>(method) && !py::isinstance<py::bool_>(method)) {
    const long long index = method.cast<long long>();
    // Compared as long long, before the cast to int, so that a large number is refused and not cut
    // down to some valid index.
    if (index < 0 || index >= tarnel_method_count()) {
      raise_unknown_method("no method of index " + std::to_string(index));
    }
    return static_cast<int>(index);
  }
  throw py::type_error("a method is a name, an alias, an index or a tarnel.Method, not " +
                       std::string(Py_TYPE(method.ptr())->tp_name));
}

// ---- Arguments ------------------------------------------------------------------------------

// A bytes-like object, held for the call: a contiguous one is exported as it is (no copy, and
// its owner cannot resize it meanwhile), any other is copied into one that is.
class pinned_bytes {
 public:
  explicit pinned_bytes(const py::handle& object) {
    // Tested up front so that an object without the buffer interface gets a TypeError that names
    // its type.
    if (!PyObject_CheckBuffer(object.ptr())) {
      throw py::type_error("a bytes-like object is required, not '" +
                           std::string(Py_TYPE(object.ptr())->tp_name) + "'");
    }
    // PyBUF_SIMPLE asks for one plain run of bytes, which a stepped view cannot give. For
    // memoryview(b"abcdef")[::2] this call fails, and the fallback makes a contiguous copy holding
    // b"ace", 3 bytes long.
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) {
      // The failed attempt left an exception set. It has to go before the next calls into Python,
      // or it could be mistaken for theirs.
      PyErr_Clear();
      // The call returns a new reference, so it is stolen and not counted a second time.
      contiguous_ = py::reinterpret_steal<py::object>(
          PyMemoryView_GetContiguous(object.ptr(), PyBUF_READ, 'C'));
      if (!contiguous_ || PyObject_GetBuffer(contiguous_.ptr(), &view_, PyBUF_SIMPLE) != 0) {
        throw py::error_already_set();
      }
    }
  }
  // A copy would hold the same Py_buffer, and the export would be released twice.
  pinned_bytes(const pinned_bytes&) = delete;
  pinned_bytes& operator=(const pinned_bytes&) = delete;
  // Needs the GIL. The view is released here, before the member contiguous_ is destroyed, so a
  // copied buffer outlives its export.
  ~pinned_bytes() { PyBuffer_Release(&view_); }

  const void* data() const noexcept { return view_.buf; }
  std::size_t size() const noexcept { return static_cast<std::size_t>(view_.len); }

 private:
  // Empty when the object could be exported directly; otherwise it owns the contiguous view that
  // view_ was taken from.
  py::object contiguous_;
  Py_buffer view_{};
};

// The password's bytes (a str as UTF-8), wiped when the call is over.
class password_copy {
 public:
  explicit password_copy(const py::object& password) {
    // None leaves bytes_ empty, which apply() hands on as no password at all. An empty str ends up
    // the same way.
    if (password.is_none()) return;
    if (py::isinstance<py::str>(password)) {
      bytes_ = password.cast<std::string>();
    } else if (PyObject_CheckBuffer(password.ptr())) {
      // The export is needed only while the bytes are copied and ends with this block, so the
      // caller's object is free again before the job starts.
      pinned_bytes pinned(password);
      bytes_.assign(static_cast<const char*>(pinned.data()), pinned.size());
    } else {
      throw py::type_error("a password is a str or a bytes-like object, not '" +
                           std::string(Py_TYPE(password.ptr())->tp_name) + "'");
    }
    if (bytes_.find('\0') != std::string::npos) {
      // The destructor does not run for an object whose constructor throws, so the bytes must be
      // wiped by hand here.
      wipe();
      throw py::value_error("a password cannot hold a zero byte");
    }
  }
  password_copy(const password_copy&) = delete;
  password_copy& operator=(const password_copy&) = delete;
  ~password_copy() { wipe(); }

  // Hands out a pointer into bytes_, not a copy, so this object must outlive the job. Both job
  // functions keep it as a local until they return.
  void apply(tarnel_options& options) const noexcept {
    options.password = bytes_.empty() ? nullptr : bytes_.data();
    options.password_length = bytes_.size();
  }

 private:
  void wipe() noexcept {
    // Writes through a volatile pointer must be carried out; plain writes to memory that is about
    // to be freed could be dropped by the optimizer.
    volatile char* byte = bytes_.data();
    for (std::size_t i = 0; i < bytes_.size(); ++i) byte[i] = 0;
  }
  std::string bytes_;
};

// None becomes 0, which keeps the job on the calling thread. A bool is refused although Python
// counts it as an int.
int thread_count(const py::object& threads) {
  if (threads.is_none()) return 0;
  if (!py::isinstance<py::int_>(threads) || py::isinstance<py::bool_>(threads)) {
    throw py::type_error("threads is an int or None");
  }
  const long long count = threads.cast<long long>();
  if (count < 0) throw py::value_error("threads cannot be negative");
  // The cap is applied before the narrowing to int: 1000 becomes 256, and 4294967297 does too
  // instead of wrapping to 1.
  return static_cast<int>(std::min<long long>(count, 256));
}

std::uint64_t output_limit(const py::object& limit) {
  if (limit.is_none()) return 0;
  if (!py::isinstance<py::int_>(limit) || py::isinstance<py::bool_>(limit)) {
    throw py::type_error("output_limit is an int or None");
  }
  const long long bytes = limit.cast<long long>();
  // Zero is refused because the library reads 0 as no limit, the opposite of what a caller asking
  // for zero bytes would expect. None is the way to ask for no limit.
  if (bytes <= 0) throw py::value_error("output_limit is a positive number of bytes or None");
  return static_cast<std::uint64_t>(bytes);
}

// A path as the file system takes it: str (in the file system's encoding), bytes or an
// os.PathLike. want_bytes tells whether the caller gave bytes.
struct fs_path {
  std::string bytes;
  // Kept so that a path given back to the caller can have the same type as the one passed in.
  bool want_bytes = false;
};

fs_path to_fs_path(const py::handle& path) {
  py::module_ os = py::module_::import("os");
  // os.fspath passes str and bytes through, asks a PathLike for its path and raises TypeError for
  // anything else, so no type checks are needed here.
  py::object given = os.attr("fspath")(path);
  fs_path result;
  result.want_bytes = py::isinstance<py::bytes>(given);
  result.bytes = os.attr("fsencode")(given).cast<std::string>();
  // The path goes to the library as a C string, so "a\0b" would otherwise name the file "a".
  if (result.bytes.find('\0') != std::string::npos) {
    throw py::value_error("embedded null byte in a path");
  }
  return result;
}

// The way back from to_fs_path: os.fsdecode undoes os.fsencode. The bytes object is a copy, so the
// library's string may be freed afterwards.
py::object from_fs_path(const char* path, bool want_bytes) {
  py::bytes bytes(path);
  if (want_bytes) return bytes;
  return py::module_::import("os").attr("fsdecode")(bytes);
}

// ---- Running a job --------------------------------------------------------------------------

unsigned long main_thread_ident = 0;

// The progress callback of a job on the main thread: a few times a second it takes the GIL
// and runs the handlers of any signal that came (Ctrl-C's raises KeyboardInterrupt, which
// then ends the job). Between looks it costs a clock read.
struct signal_watch {
  // Starts at the present moment, so the first progress call already looks for a signal and later
  // ones wait their turn.
  std::chrono::steady_clock::time_point next_look = std::chrono::steady_clock::now();

  static int on_progress(void* user, std::uint64_t, std::uint64_t, std::int64_t) {
    auto* watch = static_cast<signal_watch*>(user);
    const auto now = std::chrono::steady_clock::now();
    // Leaves before the GIL is touched. Progress calls come often, and taking the GIL each time
    // would make the job wait for other Python threads.
    if (now < watch->next_look) return 0;
    // Counted from this look, so there are at most about ten a second, however often the library
    // reports progress.
    watch->next_look = now + std::chrono::milliseconds(100);
    // The job runs with the GIL released, and PyErr_CheckSignals may run Python code, so it has to
    // be taken again; it is given back on return.
    py::gil_scoped_acquire gil;
    // Nonzero means that a handler raised. The exception stays set on this thread while the 1
    // makes the library stop, and check_status throws it afterwards.
    return PyErr_CheckSignals() != 0 ? 1 : 0;
  }
};

// Options for one call; on the main thread they look for signals.
struct job_options {
  tarnel_options options;
  signal_watch watch;

  job_options(int threads, std::uint64_t limit) {
    // Has to come first, since it zeroes the whole structure and would undo the fields set below.
    tarnel_options_init(&options);
    options.threads = threads;
    options.output_limit = limit;
    // Python runs signal handlers on its main thread only, so a look from another thread would
    // find nothing to do. Jobs there keep a null progress callback and cannot be interrupted this
    // way.
    if (PyThread_get_thread_ident() == main_thread_ident) {
      options.progress = &signal_watch::on_progress;
      // Points into this very object, so a job_options must stay where it was built until its job
      // is over; a copy would still point at the old watch.
      options.progress_user = &watch;
    }
  }
};

// After a job, with the GIL held again: a signal handler's exception first (also when the
// signal came as the job was ending and the job still finished, as a signal after the work
// would in Python code), else the status's.
void check_status(int status, const std::string& detail) {
  // A job stopped by Ctrl-C also returns TARNEL_CANCELLED. Looking at the pending exception first
  // makes the caller see KeyboardInterrupt and not Cancelled.
  if (PyErr_Occurred()) throw py::error_already_set();
  if (status != TARNEL_OK) raise_status(status, detail);
}

struct tarnel_deleter {
  // Serves both the void output and the char file name, since either pointer converts to void*.
  // unique_ptr does not call it for null.
  void operator()(void* pointer) const noexcept { tarnel_free(pointer); }
};

py::bytes code_memory(tarnel_direction direction, const py::object& method, const py::object& data,
                      const py::object& password, const py::object& threads,
                      const py::object& limit) {
  // Every argument is converted before the GIL is released, because conversion calls into Python
  // and may raise. At this stage nothing has been allocated by the library that would need
  // freeing.
  const int index = method_index(method);
  pinned_bytes source(data);
  password_copy secret(password);
  job_options job(thread_count(threads), output_limit(limit));
  secret.apply(job.options);

  void* output = nullptr;
  std::size_t output_length = 0;
  int status;
  std::string detail;
  {
    // Inside this block no Python object may be touched: the call sees only plain pointers and
    // numbers. The pinned source and the password copy outlive the block.
    py::gil_scoped_release unlocked;
    status = tarnel_code_memory(index, direction, source.data(), source.size(), &output,
                                &output_length, &job.options);
    // Copied at once and on the same thread, because the text belongs to this thread and lasts
    // only until its next library call.
    if (status != TARNEL_OK) detail = tarnel_last_error();
  }
  // Takes ownership before check_status, which can throw even after a successful job when a signal
  // came late. The output is then freed all the same.
  std::unique_ptr<void, tarnel_deleter> owned(output);
  check_status(status, detail);
  // Makes a Python-owned copy, so for a moment both it and the library's buffer exist; the buffer
  // is freed on return.
  return py::bytes(static_cast<const char*>(output), output_length);
}

// Follows the same steps as code_memory: convert, release the GIL, run, own the result, check. An
// index of -1 is passed on as it is, so that a decode finds the method itself.
py::object code_file(tarnel_direction direction, int index, const py::object& source,
                     const py::object& dest, const py::object& password, unsigned flags,
                     const py::object& threads) {
  const fs_path source_path = to_fs_path(source);
  fs_path dest_path;
  const bool named = !dest.is_none();
  if (named) dest_path = to_fs_path(dest);
  password_copy secret(password);
  // The 0 means that a file job runs without an output limit.
  job_options job(thread_count(threads), 0);
  secret.apply(job.options);

  tarnel_file_result result;
  // Sets struct_size, which the library needs, and method to -1, which is turned into None below
  // if the library does not replace it.
  tarnel_file_result_init(&result);
  int status;
  std::string detail;
  {
    py::gil_scoped_release unlocked;
    status =
        tarnel_code_file(index, direction, source_path.bytes.c_str(),
                         named ? dest_path.bytes.c_str() : nullptr, flags, &job.options, &result);
    if (status != TARNEL_OK) detail = tarnel_last_error();
  }
  // Owned before the check for the same reason as in code_memory. On a failure the name is null
  // and there is nothing to free.
  std::unique_ptr<char, tarnel_deleter> output_name(result.output_name);
  check_status(status, detail);
  // The result follows the type of the path it comes from: dest when there was one, else source.
  // Decoding b"notes.txt.lzss" without a dest gives b"notes.txt", as bytes.
  const bool want_bytes = named ? dest_path.want_bytes : source_path.want_bytes;
  py::object output = output_name ? from_fs_path(output_name.get(), want_bytes)
                                  : (named ? dest : py::object(py::none()));
  py::object method_used = result.method >= 0 ? make_method(result.method) : py::none();
  // Filled by position, so the order must match the field list given for "FileResult".
  return file_result_type(output, method_used, bool(result.sealed), result.bytes_in,
                          result.bytes_out);
}

// ---- The module -----------------------------------------------------------------------------

py::list methods(bool headings) {
  py::list list;
  for (int index = 0, count = tarnel_method_count(); index < count; ++index) {
    py::object entry = make_method(index);
    // Headings are skipped but not renumbered, so an entry's index can be larger than its position
    // in the returned list. Look an entry up by its index field, not by its position.
    if (headings || !entry.attr("is_heading").cast<bool>()) list.append(entry);
  }
  return list;
}

py::handle make_namedtuple(py::module_& module, const char* name,
                           std::initializer_list<const char*> fields, const char* doc) {
  py::list names;
  for (const char* field : fields) names.append(field);
  py::object type = py::module_::import("collections").attr("namedtuple")(name, names);
  // Set by hand because the class is made from C++ and not from a Python module; pickle, for one,
  // finds a class again through this name.
  type.attr("__module__") = "tarnel";
  type.attr("__doc__") = doc;
  module.add_object(name, type);
  // Gives up the reference without dropping it, so the plain handles method_type and
  // file_result_type stay valid for the life of the process.
  return type.release();
}

}  // namespace

// The order matters: the main thread's number, the error classes and the two result types must be
// in place before any function defined below can be called.
PYBIND11_MODULE(tarnel, module) {
  module.doc() =
      "Tarnel, the coding library behind Zorvak: twenty entries in a fixed list of lossless\n"
      "compression (Arithmetic, DMC, Huffman, LZARI, LZHUF, LZSS, LZW, RLE Method 1 and 2,\n"
      "Splay), password and inversion ciphers (Add/Sub, Invert, XOR) and plain-text encodings\n"
      "(Hex, Nibble-Byte, UUEncode, XXEncode).\n\n"
      "encode() and decode() code bytes in memory; encode_file() and decode_file() code one\n"
      "file into another with the checks of Zorvak's programs. A method is named by its list\n"
      "text or its alias in any case ('LZSS', 'lzss', 'rle method 1', 'rle1'), by its index\n"
      "in the list, or by a Method from methods(). Every call releases the GIL while it\n"
      "codes. Failures raise tarnel.Error or one of its subclasses.";
  module.attr("__version__") = tarnel_version();
  // Asks threading for the main thread and does not take the current one, since the first import
  // may happen on a worker thread.
  main_thread_ident =
      py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();

  add_error_classes(module);
  method_type = make_namedtuple(
      module, "Method",
      {"index", "name", "alias", "is_heading", "can_encode", "can_decode", "irreversible",
       "needs_password", "needs_known_length", "longest_source"},
      "An entry of the method list.\n\n"
      "index: its place in the list, as Zorvak's programs number it\n"
      "name: the list's text ('LZSS')\n"
      "alias: the short name ('lzss'; '' for a heading)\n"
      "is_heading: a heading of the list ('-- Compression --'), not a method\n"
      "can_encode, can_decode: whether it has an encoder and a decoder\n"
      "irreversible: it has no decoder because its coding loses information\n"
      "needs_password: a password cipher\n"
      "needs_known_length: its encoder reads its source twice or needs the length first,\n"
      "    so a file source must be a regular file\n"
      "longest_source: the longest source its encoder can record, in bytes; None: no limit");
  file_result_type = make_namedtuple(
      module, "FileResult", {"output", "method", "sealed", "bytes_in", "bytes_out"},
      "What a file job did.\n\n"
      "output: the path written (the derived name when no dest was given)\n"
      "method: the Method the job ran with\n"
      "sealed: whether a sealed file was written or a sealed source decoded\n"
      "bytes_in, bytes_out: the sizes of the source and the output, headers included");

  module.def("methods", &methods, py::arg("headings") = false,
             "methods(headings=False) -> list of Method\n\n"
             "The method list in its order. With headings=True the list's headings come too,\n"
             "so that the list is the one Zorvak's programs show.");
  // Goes from any accepted form to an index and back to a full entry, so a name, an alias and an
  // index of one method give equal results.
  module.def(
      "method", [](const py::object& method) { return make_method(method_index(method)); },
      py::arg("method"),
      "method(method) -> Method\n\n"
      "The entry for a list text or alias (any case), an index or a Method.\n"
      "Raises UnknownMethod when there is none (a heading is not a method).");

  // encode and decode share code_memory and differ only in the direction passed. Arguments after
  // kw_only must be named, so output_limit cannot be given by position by mistake.
  module.def(
      "encode",
      [](const py::object& method, const py::object& data, const py::object& password,
         const py::object& threads, const py::object& limit) {
        return code_memory(TARNEL_ENCODE, method, data, password, threads, limit);
      },
      py::arg("method"), py::arg("data"), py::arg("password") = py::none(),
      py::arg("threads") = py::none(), py::kw_only(), py::arg("output_limit") = py::none(),
      "encode(method, data, password=None, threads=None, *, output_limit=None) -> bytes\n\n"
      "Encodes a bytes-like object with a method and gives the coded bytes.\n\n"
      "password: for Add/Sub and XOR, a str (taken as UTF-8) or bytes without a zero byte;\n"
      "    the other methods ignore it\n"
      "threads: threads for the match finding of LZSS, LZARI and LZHUF (the same output at\n"
      "    every count); None or 1 code on the calling thread only\n"
      "output_limit: the most bytes the output may have (OutputLimit beyond); None: no limit\n\n"
      "Raises UnknownMethod, NoSuchDirection, PasswordNeeded, SourceTooLong, OutputLimit,\n"
      "OutOfMemory (all subclasses of tarnel.Error).");
  module.def(
      "decode",
      [](const py::object& method, const py::object& data, const py::object& password,
         const py::object& threads, const py::object& limit) {
        return code_memory(TARNEL_DECODE, method, data, password, threads, limit);
      },
      py::arg("method"), py::arg("data"), py::arg("password") = py::none(),
      py::arg("threads") = py::none(), py::kw_only(), py::arg("output_limit") = py::none(),
      "decode(method, data, password=None, threads=None, *, output_limit=None) -> bytes\n\n"
      "Decodes bytes that the method encoded and gives the original bytes.\n\n"
      "password: for Add/Sub and XOR, the password they were encoded with\n"
      "threads: accepted for symmetry with encode(); decoders run on the calling thread\n"
      "output_limit: the most bytes the output may have (OutputLimit beyond), so that damaged\n"
      "    or hostile input cannot make a decoder write on for ever; None: no limit\n\n"
      "Raises MalformedInput for damaged input or input of another method, and\n"
      "UnknownMethod, NoSuchDirection, PasswordNeeded, OutputLimit, OutOfMemory.");

  module.def(
      "encode_file",
      [](const py::object& method, const py::object& source, const py::object& dest,
         const py::object& password, bool seal, bool overwrite, const py::object& threads) {
        // The two flags are separate bits and can be joined: seal and overwrite together give 1 |
        // 2 = 3.
        const unsigned flags =
            (seal ? TARNEL_FILE_SEAL : 0u) | (overwrite ? TARNEL_FILE_OVERWRITE : 0u);
        return code_file(TARNEL_ENCODE, method_index(method), source, dest, password, flags,
                         threads);
      },
      py::arg("method"), py::arg("source"), py::arg("dest") = py::none(),
      py::arg("password") = py::none(), py::arg("seal") = false, py::arg("overwrite") = false,
      py::kw_only(), py::arg("threads") = py::none(),
      "encode_file(method, source, dest=None, password=None, seal=False, overwrite=False,\n"
      "            *, threads=None) -> FileResult\n\n"
      "Encodes the file source into the file dest (str, bytes or os.PathLike paths).\n"
      "dest None: the source's name with the method's suffix ('notes.txt.lzss'), or the\n"
      "sealed suffix with seal=True. The output is written under a temporary name and named\n"
      "only once it is whole: a failure leaves no partial file and an older dest as it was.\n\n"
      "seal: write the sealed container (the method, the length and checksums in a header),\n"
      "    which decode_file() verifies and takes the method from\n"
      "overwrite: replace an existing dest; without it FileExists is raised and nothing is\n"
      "    touched\n"
      "password, threads: as for encode()\n\n"
      "Raises FileRefused (no such source, a directory, an unsafe output), FileExists,\n"
      "ReadFailed, WriteFailed and the errors of encode().");
  module.def(
      "decode_file",
      [](const py::object& source, const py::object& dest, const py::object& method,
         const py::object& password, bool overwrite, const py::object& threads) {
        // -1 is meaningful only for decoding. encode_file has no such case and always resolves a
        // method.
        const int index = method.is_none() ? -1 : method_index(method);
        // No seal flag is passed, as the library recognises a sealed source by itself when
        // decoding.
        return code_file(TARNEL_DECODE, index, source, dest, password,
                         overwrite ? TARNEL_FILE_OVERWRITE : 0u, threads);
      },
      py::arg("source"), py::arg("dest") = py::none(), py::arg("method") = py::none(),
      py::arg("password") = py::none(), py::arg("overwrite") = false, py::kw_only(),
      py::arg("threads") = py::none(),
      "decode_file(source, dest=None, method=None, password=None, overwrite=False,\n"
      "            *, threads=None) -> FileResult\n\n"
      "Decodes the file source into the file dest (str, bytes or os.PathLike paths).\n"
      "method None: taken from a sealed source's header, else from the source's suffix\n"
      "('.lzss'); a sealed source always decodes with its header's method and is verified.\n"
      "dest None: the source's name with that suffix taken off. The output is named only\n"
      "once it is whole; overwrite as for encode_file().\n\n"
      "Raises MalformedInput (a damaged file or a failed check of a sealed one), FileRefused,\n"
      "FileExists, ReadFailed, WriteFailed and the errors of decode().");
}
