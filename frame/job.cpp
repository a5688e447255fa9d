#include "frame/job.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "frame/strings.h"

namespace {

const std::string& name_of(const std::string& name, const std::string& path) {
  return name.empty() ? path : name;
}

// The files of a job as the runner opens them: the source once the method has passed its
// checks, the destination once the source has passed its own, so that a refused job leaves
// the destination untouched.
class job_files {
 public:
  explicit job_files(const CodingJob& job)
      : job_(job),
        source_name_(name_of(job.source_name, job.source_path)),
        dest_name_(name_of(job.dest_name, job.dest_path)) {}

  source_device* open_source(job_outcome& failed);
  sink_device* open_sink(job_outcome& failed);

 private:
  bool is_same_file(const struct stat& source_info) const;

  const CodingJob& job_;
  const std::string& source_name_;
  const std::string& dest_name_;
  std::unique_ptr<descriptor_source> source_;
  std::unique_ptr<descriptor_sink> sink_;
};

source_device* job_files::open_source(job_outcome& failed) {
  try {
    if (job_.source_fd >= 0) {
      source_ = std::make_unique<descriptor_source>(job_.source_fd, source_name_, false);
    } else {
      source_ = descriptor_source::open(job_.source_path);
      if (!source_) {
        const int number = errno;
        failed =
            job_outcome{job_outcome::kind::open_failed, 1, string_table(string_id::unable_to_open),
                        fill_text(string_table(string_id::source_open_failed),
                                  {source_name_, std::strerror(number)})};
        return nullptr;
      }
      source_->set_name(source_name_);
    }
  } catch (const stream_error& error) {
    failed = io_failure(error);
    return nullptr;
  }
  struct stat info {};
  if (::fstat(source_->fd(), &info) != 0 || (job_.source_fd < 0 && !S_ISREG(info.st_mode))) {
    source_.reset();
    failed = job_outcome{job_outcome::kind::refused,
                         1,
                         fill_text(string_table(string_id::not_regular), {source_name_}),
                         {}};
    return nullptr;
  }
  if (is_same_file(info)) {
    source_.reset();
    failed = job_outcome{job_outcome::kind::refused,
                         1,
                         fill_text(string_table(string_id::same_file), {dest_name_}),
                         {}};
    return nullptr;
  }
  return source_.get();
}

sink_device* job_files::open_sink(job_outcome& failed) {
  if (job_.dest_fd >= 0) {
    sink_ = std::make_unique<descriptor_sink>(job_.dest_fd, dest_name_, false);
    return sink_.get();
  }
  sink_ = descriptor_sink::open(job_.dest_path);
  if (!sink_) {
    const int number = errno;
    failed = job_outcome{
        job_outcome::kind::open_failed, 1, string_table(string_id::unable_to_open),
        fill_text(string_table(string_id::dest_open_failed), {dest_name_, std::strerror(number)})};
    return nullptr;
  }
  sink_->set_name(dest_name_);
  return sink_.get();
}

bool job_files::is_same_file(const struct stat& source_info) const {
  struct stat dest_info {};
  const bool found = job_.dest_fd >= 0 ? ::fstat(job_.dest_fd, &dest_info) == 0
                                       : ::stat(job_.dest_path.c_str(), &dest_info) == 0;
  return found && S_ISREG(dest_info.st_mode) && dest_info.st_dev == source_info.st_dev &&
         dest_info.st_ino == source_info.st_ino;
}

}  // namespace

job_outcome run_job(const CodingJob& job, job_direction direction) {
  job_files files(job);
  engine_job run;
  run.method = job.method;
  run.direction = direction;
  run.password = job.password.c_str();
  run.open_source = [&files](job_outcome& failed) { return files.open_source(failed); };
  run.open_sink = [&files](job_outcome& failed) { return files.open_sink(failed); };
  job_controls& c = run.controls;
  c.read_label = job.read_label;
  c.written_label = job.written_label;
  c.progress_bar = job.progress_bar;
  c.length_label = job.length_label;
  c.window = job.window;
  c.exclusive = job.exclusive;
  c.report_in_boxes = job.report_in_boxes;
  c.stop = job.stop;
  c.progress = job.progress;
  c.source_tap = job.source_tap;
  c.dest_tap = job.dest_tap;
  c.source_limit = job.source_limit;
  c.dest_limit = job.dest_limit;
  c.threads = job.threads;
  return run_engine(run);
}

namespace {

int run_and_free(std::unique_ptr<CodingJob> job, job_direction direction) {
  const job_outcome outcome = run_job(*job, direction);
  // Called while the job is still alive; it is freed when this function returns, so the callback
  // must not keep pointers into it.
  if (job->on_end) job->on_end(outcome);
  return 0;
}

}  // namespace

int encode_job(std::unique_ptr<CodingJob> job) {
  return run_and_free(std::move(job), job_direction::encode);
}

int decode_job(std::unique_ptr<CodingJob> job) {
  return run_and_free(std::move(job), job_direction::decode);
}
