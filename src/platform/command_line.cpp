#include "platform/command_line.h"

#include <utility>

namespace k7 {

CommandLine::CommandLine(QString program) : program_(std::move(program)) {
    // "-verbose" reads as "--verbose", and an unknown "-bogus" is told as one option rather than
    // as five letters.
    parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
}

void CommandLine::add(const QCommandLineOption& option, const QString& takes) {
    parser_.addOption(option);
    options_.append(option);
    if (!takes.isEmpty()) {
        for (const QString& name : option.names()) {
            takes_.insert(name, takes);
        }
    }
}

void CommandLine::allowRepeated(const QCommandLineOption& option) {
    repeatable_.append(option.names());
}

QString CommandLine::dashed(const QString& name) {
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

bool CommandLine::fail(const QString& text) {
    if (error_.isEmpty()) {
        error_ = program_ + QStringLiteral(": ") + text;
    }
    return false;
}

bool CommandLine::badValue(const QCommandLineOption& option, const QString& value) {
    return fail(QStringLiteral("%1 takes %2, not \"%3\"")
                    .arg(dashed(option), takes_.value(option.names().constFirst()), value));
}

bool CommandLine::badValue(const QCommandLineOption& option) {
    return badValue(option, parser_.value(option));
}

std::optional<int> CommandLine::wholeNumber(const QCommandLineOption& option, int lowest,
                                            int highest) {
    bool ok = false;
    const int number = parser_.value(option).toInt(&ok);
    if (!ok || number < lowest || number > highest) {
        badValue(option);
        return std::nullopt;
    }
    return number;
}

bool CommandLine::parse(const QStringList& arguments) {
    if (!parser_.parse(arguments)) {
        const QStringList unknown = parser_.unknownOptionNames();
        if (!unknown.isEmpty()) {
            return fail(QStringLiteral("unknown option %1 (see %2 --help)")
                            .arg(dashed(unknown.constFirst()), program_));
        }
        for (const QCommandLineOption& option : options_) {
            for (const QString& name : option.names()) {
                const QString written = dashed(name);
                const bool takesValue = !option.valueName().isEmpty();
                // A value that is missing can only be missing at the end.
                if (takesValue && arguments.size() > 1 && arguments.constLast() == written) {
                    return fail(QStringLiteral("%1 takes %2")
                                    .arg(written, takes_.value(name, QStringLiteral("a value"))));
                }
                if (!takesValue) {
                    for (const QString& argument : arguments.mid(1)) {
                        if (argument.startsWith(written + QLatin1Char('='))) {
                            return fail(QStringLiteral("%1 takes no value").arg(written));
                        }
                    }
                }
            }
        }
        return fail(parser_.errorText());
    }
    const QStringList stray = parser_.positionalArguments();
    if (!stray.isEmpty()) {
        return fail(QStringLiteral("unexpected argument \"%1\"").arg(stray.constFirst()));
    }
    const QStringList given = parser_.optionNames();
    for (const QCommandLineOption& option : options_) {
        if (option.valueName().isEmpty() || repeatable_.contains(option.names().constFirst())) {
            continue;
        }
        qsizetype times = 0;
        for (const QString& name : option.names()) {
            times += given.count(name);
        }
        if (times > 1) {
            return fail(QStringLiteral("%1 is given more than once").arg(dashed(option)));
        }
    }
    return true;
}

QString CommandLine::helpText() const {
    // Qt names the program by the path it was started by, or by a placeholder before there is
    // an application object.
    QString text = parser_.helpText();
    const QString usage = QStringLiteral("Usage: ");
    const qsizetype options = text.indexOf(QStringLiteral(" [options]"));
    if (text.startsWith(usage) && options > 0 && options < text.indexOf(QLatin1Char('\n'))) {
        text.replace(usage.size(), options - usage.size(), program_);
    }
    return text;
}

}  // namespace k7
