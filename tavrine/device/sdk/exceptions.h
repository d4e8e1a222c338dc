// Failures of the back-ends that reach their creator as exceptions: an unknown kind and the
// temporary firmware file.
#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace sdk {

class exception : public std::exception {
public:
    exception(int code, const QString& message);

    int code() const { return code_; }
    const QString& message() const { return message_; }
    // The message as UTF-8; valid as long as the exception lives.
    const char* what() const noexcept override;

private:
    int code_;
    QString message_;
    QByteArray utf8_;
};

// A back-end of no kind was asked for; code 0.
class creating_exception : public exception {
public:
    using exception::exception;
};

// The temporary firmware file: 1 size mismatch after writing, 2 data mismatch after reading
// back, 3 no file.
class tmp_file_exception : public exception {
public:
    using exception::exception;
};

}  // namespace sdk
