// Takes what is printed to standard output during one call into a library, so that the
// library's own notes can go to the session log and the tool's output keeps its one line form.
// One capture at a time in the process, made and finished by one thread at a time (finish may
// come from another thread than the one that made it); other threads may write to standard
// output meanwhile, and get their lines back from finish.
#pragma once

#include <QStringList>

namespace sdk {

class standard_output_capture {
public:
    // Flushes standard output, then points its descriptor at a private file in memory. Without
    // one (no descriptor left), nothing is captured and finish returns nothing.
    standard_output_capture();
    ~standard_output_capture();

    standard_output_capture(const standard_output_capture&) = delete;
    standard_output_capture& operator=(const standard_output_capture&) = delete;

    // Points standard output back where it was and returns the lines printed meanwhile,
    // without their line ends; once only.
    QStringList finish();

private:
    int saved_ = -1;  // standard output as it was
    int file_ = -1;  // where it points meanwhile
};

}  // namespace sdk
