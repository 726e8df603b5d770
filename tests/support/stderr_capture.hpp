// Collects what the process writes on its standard error while it lives.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace velun::test {

class StderrCapture {
  public:
    // Sends standard error into `file` (made anew) until lines() or the end of the object.
    explicit StderrCapture(std::filesystem::path file);
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    // Gives standard error back and answers what was written meanwhile, line by line.
    std::vector<std::string> lines();

  private:
    void stop();
    std::filesystem::path file_;
    int saved_ = -1;
};

}  // namespace velun::test
