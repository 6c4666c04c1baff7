#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace k7 {

// The command line of the console's programs, read the same way by each of them and before any
// window system is touched: a mistake is told in one line that names the option and what it
// takes, and the program ends with kUsage.
class CommandLine {
public:
    // A command line that cannot be run as written (sysexits.h's EX_USAGE).
    static constexpr int kUsage = 64;

    explicit CommandLine(QString program);

    // takes: what the option's value must be, e.g. "a number of cycles from 1 to 32767".
    void add(const QCommandLineOption& option, const QString& takes = {});
    // Options that may be given more than once (all others may not).
    void allowRepeated(const QCommandLineOption& option);
    void setDescription(const QString& description) {
        parser_.setApplicationDescription(description);
    }

    // Reads the arguments as given to main(), the program's own name first. False on a
    // mistake of form: an unknown option, a missing or unexpected value, a stray argument, an
    // option given twice; error() then tells it.
    bool parse(const QStringList& arguments);

    bool isSet(const QCommandLineOption& option) const { return parser_.isSet(option); }
    QString value(const QCommandLineOption& option) const { return parser_.value(option); }
    QStringList values(const QCommandLineOption& option) const { return parser_.values(option); }

    // A whole number within limits; otherwise nothing, and error() tells it.
    std::optional<int> wholeNumber(const QCommandLineOption& option, int lowest, int highest);
    // Records "--name takes WHAT, not "VALUE"" as the error; returns false for convenience.
    bool badValue(const QCommandLineOption& option);
    bool badValue(const QCommandLineOption& option, const QString& value);
    // Records a mistake in the program's own words (without the program's name).
    bool fail(const QString& text);

    // The one line told for the first mistake, "k7console: unknown option --bogus (see ...)".
    QString error() const { return error_; }
    bool hasError() const { return !error_.isEmpty(); }

    // --help's text, its usage line naming the program rather than the path it was started by.
    QString helpText() const;

    static QString dashed(const QString& name);
    static QString dashed(const QCommandLineOption& option) {
        return dashed(option.names().constFirst());
    }

private:
    QString program_;
    QCommandLineParser parser_;
    QList<QCommandLineOption> options_;
    QHash<QString, QString> takes_;
    QStringList repeatable_;
    QString error_;
};

}  // namespace k7
