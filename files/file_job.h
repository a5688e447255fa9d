// One file job for both faces, from its source to its finished output:
//   prepare  the source opened and checked, the method known (given, from a sealed header or
//            from the suffix), the output named and checked, room for what a header declares;
//            nothing is written, and an output that exists waits for the face's consent;
//   run      the password, the source and destination streams, the engine job, the sealed
//            container checked or written, and the output named only once it is whole.
// A failure, a stop or a signal leaves no partial output and an old file of the output's
// name as it was.
// The stages of run that stand alone have files of their own: pipes.h (standard input's pipe
// peeked at and relayed), crc_follower.h (both sides' counts and checksums), sealed_members.h
// (sealed streams one after another).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codecs/methods.h"
#include "frame/job.h"

class naming_gate;

// Where a job's output goes.
enum class output_target {
  derived,          // a file named after the source: its name with the method's suffix (or
                    // .zvk) added when encoding, taken off when decoding; once named, the
                    // output is path, or standard_output for standard input
  path,             // the file at output_path
  standard_output,  // standard output
  nowhere           // no output: the stream is decoded and checked only
};

// The few words of a message that depend on the face ("give -f to replace it" for the
// command line, "choose another destination" for the dialog). Each ends without a full stop.
struct file_job_advice {
  std::string replace = "allow it to be replaced";
  std::string name_output = "name the output";
  std::string give_method = "choose a method";
  std::string keep_partial;  // how to keep what was decoded before a fault, if the face can
  std::string seal_to_device = "choose a regular file";
  std::string directory = "give the files in it";
  std::string special_source =
      "to code a pipe or device, give - and redirect standard input from it";
};

struct file_job_request {
  job_direction direction = job_direction::encode;
  std::string source;  // a path; "-" is standard input
  // The method; when decoding, -1 takes it from a sealed header or from the source's suffix.
  MethodIndex method = -1;
  // Decoding a sealed source with another method given: true decodes with the header's method
  // (and says so), false refuses the job.
  bool header_method_wins = false;
  output_target output = output_target::derived;
  std::string output_path;       // the output's path, for output_target::path
  bool seal = false;             // encoding: write the sealed container
  bool replace = false;          // an existing file of the output's name may be replaced
  bool keep_partial = false;     // decoding: a fault keeps what was decoded before it
  bool follow_symlink = false;   // an output that is a symbolic link: replace the file it names
                                 // (else the link itself is replaced, with consent)
  bool special_output = true;    // an output that is a device, a FIFO or a socket is written as
                                 // it is (else the job is refused)
  bool keep_attributes = false;  // the output file takes the source's modification time, and
                                 // its owner and group where the process may give them
  file_job_advice advice;
  // The password, where the face has it before the job (the dialog's box): an empty one is
  // refused by prepare for a source that is not empty.
  std::optional<std::string> password_text;
  // Else the password for a method that needs one, asked once the method is known and the
  // source is not empty; false ends the job with status (the face has said why, or puts its words
  // in message).
  std::function<bool(const method_entry&, std::string& password, std::string& message, int& status)>
      password;
  // Where the job shows its counts and progress, when run is unset (else the face's run sets
  // them); unset ones are counted nowhere.
  counter_label* read_label = nullptr;
  counter_label* written_label = nullptr;
  progress_model* progress_bar = nullptr;
  // Takes the source length as the engine job measures it.
  counter_label* length_label = nullptr;
  // As CodingJob has them: whether the job keeps the dialog's one-job rule, the window it
  // reports to (null: none), and a flag that stops this job alone.
  bool exclusive = true;
  window_services* window = nullptr;
  const std::atomic<bool>* stop = nullptr;
  // Held by the face while it asks whether to stop the job: a finished output waits there
  // before it is named, and a stop given meanwhile discards it.
  naming_gate* naming = nullptr;
  // Runs the engine job, for a face that runs it its own way (a progress line); unset, the job
  // runs on this thread through run_job.
  std::function<job_outcome(CodingJob&, job_direction)> run;
};

// A failure a face may word in its own terms: which file could not be opened, and why.
enum class file_fault { none, source_open, dest_open };

struct file_job_result {
  // 0 done; 1 a usage or file error; 2 out of memory; 3 malformed or damaged coded input;
  // 128+N when stop signal N ended it.
  int status = 0;
  // What the face tells the user, in order, the failure's reason first (a codec's own report
  // is in outcome.message, and was written to standard error as it happened).
  std::vector<std::string> messages;
  // Notes that do not make the job fail (kept partial output, the method taken from a header).
  std::vector<std::string> notes;
  bool needs_consent = false;      // prepare: the output exists and replace was not given
  bool output_is_special = false;  // and it is a device, a FIFO or a socket, written to as it is
  job_outcome outcome;             // the engine's, once the job has run
  std::string failure;             // a coding failure's short reason ("malformed coded input")
  file_fault fault = file_fault::none;
  int fault_errno = 0;
  // The path of the file that could not be opened: the source's or the output's.
  const std::string& fault_path() const noexcept {
    return fault == file_fault::dest_open ? output_path : source_name;
  }
  MethodIndex method = -1;
  bool method_from_header = false;  // the sealed header's method replaced the one given
  bool sealed = false;              // a sealed source was decoded, or a sealed file written
  // The source and the output as messages name them: "standard input" or the source's path;
  // "standard output", the output's path, or empty for nowhere.
  std::string source_name;
  std::string output_name;
  // Where the output goes, once prepare has named it (path, standard_output or nowhere), and
  // its path for path.
  output_target output = output_target::nowhere;
  std::string output_path;
  std::uint64_t bytes_in = 0;  // the whole source and output, headers included
  std::uint64_t bytes_out = 0;
  double seconds = 0;             // the engine job's time
  bool output_written = false;    // a file under the output's name now holds the output
  bool source_removable = false;  // the output is a file of its own: the source may go
  // The source as it was opened, so that a face that removes it removes that file only.
  std::uint64_t source_device = 0, source_inode = 0;
};

class file_job {
 public:
  explicit file_job(file_job_request request);
  ~file_job();
  file_job(const file_job&) = delete;
  file_job& operator=(const file_job&) = delete;

  // Every check that needs no writing; false when the job cannot run (result() says why), or
  // when the output exists and needs consent (result().needs_consent).
  bool prepare();
  // Gives the consent prepare asked for.
  void allow_replace();
  // Runs a prepared job to its end; the result's status.
  int run();

  const file_job_result& result() const noexcept;

 private:
  struct state;
  std::unique_ptr<state> s_;
};

// The method a file name's suffix names (".lzss" -> LZSS), or -1.
MethodIndex method_of_suffix(const std::string& name);

// The suffix a method's files carry: "." and its alias.
std::string method_suffix(MethodIndex method);

// What a file holds, as far as its name and first bytes tell: the method of a sealed header,
// else of its suffix (-1 for neither), and whether it is sealed. For a face that proposes a
// method for a file it is given.
struct file_kind {
  MethodIndex method = -1;
  bool sealed = false;
};
file_kind identify_file(const std::string& path);
