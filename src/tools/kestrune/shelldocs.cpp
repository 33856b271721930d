// The manual page and the shell completions, made from the command table at build time,
// so that they name exactly the commands and options the parser takes.

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <Kestrune/kestrune_version.h>

#include "cli.h"
#include "commandtable.h"
#include "mansections.h"

namespace KestruneCli {

namespace {

// A value of this name is a file or a folder to the shells.
bool takesFile(const OptionInfo &option)
{
    // The comparison is exact and case-sensitive. A value named anything but FILE or DIR counts as
    // free text, for which neither shell is given matches to offer.
    return option.valueName == QLatin1String("FILE");
}

bool takesFolder(const OptionInfo &option)
{
    return option.valueName == QLatin1String("DIR");
}

// One line of text; a description wraps for the terminal only.
QString oneLine(const QString &text)
{
    // simplified() trims the ends and turns each run of white space, line breaks included, into
    // one space. The roff callers depend on this: a break left inside a description would start a
    // new input line, and roff() guards only the first character of the text it is given.
    return text.simplified();
}

// ---- roff ----

// Text as roff reads it literally: backslashes and minus signs escaped, and a line that
// would start with a control character kept as text.
QString roff(const QString &text)
{
    QString result;
    result.reserve(text.size() + 8);
    // One pass over the characters, so a backslash written by one escape is not escaped again by
    // another. "--all" becomes "\-\-all". The text must be a single input line, without its line
    // break.
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            result += QLatin1String("\\e");
        else if (c == QLatin1Char('-'))
            result += QLatin1String("\\-");
        else
            result += c;
    }
    // "\&" prints nothing but stops a leading dot or apostrophe from being read as a request:
    // ".conf" becomes "\&.conf". It is added after the loop, which would otherwise escape its
    // backslash.
    if (result.startsWith(QLatin1Char('.')) || result.startsWith(QLatin1Char('\'')))
        result.prepend(QLatin1String("\\&"));
    return result;
}

// Paragraphs (separated by blank lines) filled by the formatter.
QString roffParagraphs(const QStringList &lines)
{
    QString result;
    QStringList paragraph;
    // Ends the paragraph gathered so far. With nothing gathered it does nothing, so several blank
    // lines in a row separate paragraphs just as one does. The .PP goes between paragraphs only,
    // since the heading above already starts the first: "a", "b", "", "c" gives "a b", ".PP", "c".
    const auto flush = [&] {
        if (paragraph.isEmpty())
            return;
        if (!result.isEmpty())
            result += QLatin1String(".PP\n");
        // The lines are joined before roff() sees them, so its guard for a leading control
        // character falls on the start of the one output line.
        result += roff(oneLine(paragraph.join(QLatin1Char(' ')))) + QLatin1Char('\n');
        paragraph.clear();
    };
    for (const QString &line : lines) {
        if (line.trimmed().isEmpty())
            flush();
        else
            paragraph.append(line);
    }
    // The last paragraph need not be followed by a blank line, so it is written out here.
    flush();
    return result;
}

// Lines kept as they are (a table, examples).
QString roffVerbatim(const QStringList &lines)
{
    // .nf turns filling off and .RS indents; .fi and .RE at the end undo both, or the rest of the
    // page would stay unfilled and indented. Each line goes through roff() by itself because each
    // one starts an input line.
    QString result = QStringLiteral(".PP\n.RS 4\n.nf\n");
    for (const QString &line : lines)
        result += roff(line) + QLatin1Char('\n');
    return result + QLatin1String(".fi\n.RE\n");
}

// One command's subsection: its usage as the heading, the description filled, then its options in
// the order of its own key list, and its examples unfilled. manPage() puts these under the
// COMMANDS section.
QString roffCommand(const CommandInfo &info)
{
    QString text = QStringLiteral(".SS %1\n").arg(roff(QStringLiteral("kestrune %1 %2").arg(info.name, info.arguments)));
    text += roffParagraphs(info.description.split(QLatin1Char('\n')));
    for (const QString &key : info.optionKeys) {
        const OptionInfo &option = findOption(key);
        // .TP takes the next input line as the tag and what follows as the indented text. The
        // short name, long name and value name must therefore stay on one line, with the only line
        // break just before the description.
        text += QLatin1String(".TP\n");
        if (!option.shortName.isEmpty())
            text += QStringLiteral("\\fB\\-%1\\fR, ").arg(roff(option.shortName));
        text += QStringLiteral("\\fB\\-\\-%1\\fR").arg(roff(option.key));
        if (!option.valueName.isEmpty())
            text += QStringLiteral(" \\fI%1\\fR").arg(roff(option.valueName));
        text += QLatin1Char('\n') + roff(oneLine(option.description)) + QLatin1Char('\n');
    }
    if (!info.examples.isEmpty()) {
        text += QLatin1String(".PP\nExamples:\n");
        text += roffVerbatim(info.examples);
    }
    return text;
}

// Every option once, with the commands that take it.
QString roffOptions()
{
    QString text = QStringLiteral(".SH OPTIONS\n"
                                  "Each command takes the options listed under it above; in short:\n");
    for (const OptionInfo &option : optionTable()) {
        QStringList commands;
        for (const CommandInfo &info : commandTable()) {
            if (info.optionKeys.contains(option.key))
                commands.append(info.name);
        }
        // An option that no command lists is left out of the page.
        if (commands.isEmpty())
            continue;
        text += QLatin1String(".TP\n");
        if (!option.shortName.isEmpty())
            text += QStringLiteral("\\fB\\-%1\\fR, ").arg(roff(option.shortName));
        text += QStringLiteral("\\fB\\-\\-%1\\fR").arg(roff(option.key));
        if (!option.valueName.isEmpty())
            text += QStringLiteral(" \\fI%1\\fR").arg(roff(option.valueName));
        text += QLatin1Char('\n') + roff(oneLine(option.description));
        // The commands follow the description on the same input line, so they read as its last
        // words: "... (capture, replay)". arg() is applied to this short piece alone, so a percent
        // sign in the text gathered so far is never taken for a place marker.
        text += QStringLiteral(" (%1)\n").arg(roff(commands.join(QLatin1String(", "))));
    }
    return text;
}

// The page follows 'kestrune --help': its first line is the synopsis, its first
// paragraphs the description, and each of its headed sections ("Password:", "Exit
// status:", ...) a section of the page. "Commands:" becomes every command's own help.
QString manPage()
{
    QString page = QStringLiteral(".TH KESTRUNE 1 \"\" \"kestrune %1\" \"User Commands\"\n"
                                  ".nh\n"
                                  ".SH NAME\n"
                                  "kestrune \\- capture, replay and reset a network camera's configuration\n")
                       .arg(QStringLiteral(KESTRUNE_VERSION_STRING));
    QStringList lines = mainHelp().split(QLatin1Char('\n'));
    const QString usage = lines.takeFirst();
    // The synopsis is what follows the program's name in the first help line; 8 is the length of
    // "kestrune". That line must therefore contain the name, and a change to it means a change to
    // the number.
    const QString synopsis = usage.mid(usage.indexOf(QLatin1String("kestrune")) + 8);
    // One line per command, not stretched to the margin.
    page += QStringLiteral(".SH SYNOPSIS\n.ad l\n\\fBkestrune\\fR%1\n").arg(roff(synopsis));
    for (const CommandInfo &info : commandTable())
        page += QStringLiteral(".br\n\\fBkestrune %1\\fR %2\n").arg(roff(info.name), roff(info.arguments));
    page += QLatin1String(".ad\n");

    // A heading starts in the first column with a capital, holds only letters and spaces and ends
    // the line with its colon. "Exit status:" opens the section EXIT STATUS, while an indented
    // line or one with text after the colon stays in the body.
    static const QRegularExpression heading(QStringLiteral("^([A-Z][A-Za-z ]*):$"));
    QString title = QStringLiteral("DESCRIPTION");
    QStringList body;
    // The sections --help has no room for go before the examples.
    bool ownSections = false;
    const auto addOwnSections = [&] {
        page += manEnvironmentSection() + manFilesSection() + manInventorySection() + manSettingsSection()
            + manScheduledSection();
        ownSections = true;
    };
    // Writes the section gathered so far. It reads title and body as they are at the time of the
    // call, so the loop below calls it before it sets the next title and clears the body.
    const auto flush = [&] {
        if (title == QLatin1String("EXAMPLES"))
            addOwnSections();
        page += QStringLiteral(".SH %1\n").arg(title);
        // The body gathered from the help is dropped here in favour of the command table. The
        // options come last because roffOptions() opens a section of its own, and a command
        // written after it would fall under OPTIONS.
        if (title == QLatin1String("COMMANDS")) {
            for (const CommandInfo &info : commandTable())
                page += roffCommand(info);
            page += roffOptions();
            return;
        }
        while (!body.isEmpty() && body.constLast().trimmed().isEmpty())
            body.removeLast();
        // Prose is indented by two spaces throughout; a table or examples are not.
        bool prose = true;
        bool examples = true;
        for (QString &line : body) {
            if (line.isEmpty())
                continue;
            // Two spaces are the normal indent, so only what is left after them counts: "  Text"
            // is still prose, while "    0  Text" keeps two spaces and turns the whole section
            // into a table.
            if (line.startsWith(QLatin1String("  ")))
                line.remove(0, 2);
            if (line.startsWith(QLatin1Char(' ')))
                prose = false;
            if (!line.startsWith(QLatin1String("kestrune ")))
                examples = false;
        }
        // The description is filled whatever its indentation. Any other section is filled only if
        // no line kept extra indentation and at least one line is not a "kestrune ..." command, as
        // filling would run tables and commands together.
        const bool paragraphs = title == QLatin1String("DESCRIPTION") || (prose && !examples);
        page += paragraphs ? roffParagraphs(body) : roffVerbatim(body);
    };
    for (const QString &line : std::as_const(lines)) {
        const QRegularExpressionMatch match = heading.match(line);
        if (!match.hasMatch()) {
            body.append(line);
            continue;
        }
        flush();
        title = match.captured(1).toUpper();
        body.clear();
    }
    // No heading follows the last section, so it is written here. If there was no EXAMPLES
    // section, flush() has not added the tool's own sections, and they go at the end instead.
    flush();
    if (!ownSections)
        addOwnSections();
    return page + manSeeAlsoSection();
}

// ---- bash ----

QString bashCompletion()
{
    QStringList commands;
    QStringList fileOptions;
    QStringList folderOptions;
    QStringList valueOptions;
    // Sorts the options by what may follow them, with both spellings of each, since the script
    // compares the previous word as it was typed. An option without a value joins no list, so the
    // word after it completes as usual.
    for (const OptionInfo &option : optionTable()) {
        QStringList names = {QLatin1String("--") + option.key};
        if (!option.shortName.isEmpty())
            names.append(QLatin1Char('-') + option.shortName);
        if (takesFile(option))
            fileOptions += names;
        else if (takesFolder(option))
            folderOptions += names;
        else if (!option.valueName.isEmpty())
            valueOptions += names;
    }
    QString cases;
    for (const CommandInfo &info : commandTable()) {
        commands.append(info.name);
        QStringList options;
        // Only long names are offered, though short ones are still recognised as the previous
        // word.
        for (const QString &key : info.optionKeys)
            options.append(QLatin1String("--") + key);
        // The branch of one command. With files=1 a word that does not start with a dash completes
        // as a file name; with files=0 the options are offered even for an empty word.
        cases += QStringLiteral("        %1) options=\"%2\" files=%3 ;;\n")
                     .arg(info.name, options.join(QLatin1Char(' ')))
                     .arg(info.maxPositional > 0 ? 1 : 0);
    }
    const QString bar = QStringLiteral("|");
    // The script looks at the previous word before the command, so a value name must mean the same
    // for every command that takes the option. The lists are joined with "|" into case patterns,
    // and bash rejects an empty pattern, so each of the three needs at least one option. All texts
    // go in by a single arg() call, which does not search inserted text for further place markers.
    return QStringLiteral("# bash completion for kestrune(1), made from the tool's command table.\n"
                          "_kestrune()\n"
                          "{\n"
                          "    local cur=${COMP_WORDS[COMP_CWORD]} prev=\n"
                          "    [ \"$COMP_CWORD\" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD-1]}\n"
                          "    local commands=\"%1\"\n"
                          "    COMPREPLY=()\n"
                          "    if [ \"$COMP_CWORD\" -le 1 ]; then\n"
                          "        mapfile -t COMPREPLY < <(compgen -W \"$commands help --help --version\" -- \"$cur\")\n"
                          "        return 0\n"
                          "    fi\n"
                          "    case $prev in\n"
                          "        %2) mapfile -t COMPREPLY < <(compgen -f -- \"$cur\"); return 0 ;;\n"
                          "        %3) mapfile -t COMPREPLY < <(compgen -d -- \"$cur\"); return 0 ;;\n"
                          "        %4) return 0 ;;\n"
                          "    esac\n"
                          "    local options files\n"
                          "    case ${COMP_WORDS[1]} in\n"
                          "%5"
                          "        help) mapfile -t COMPREPLY < <(compgen -W \"$commands\" -- \"$cur\"); return 0 ;;\n"
                          "        *) return 0 ;;\n"
                          "    esac\n"
                          "    if [[ $cur == -* || $files == 0 ]]; then\n"
                          "        mapfile -t COMPREPLY < <(compgen -W \"$options\" -- \"$cur\")\n"
                          "    else\n"
                          "        mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
                          "    fi\n"
                          "    return 0\n"
                          "}\n"
                          "complete -o filenames -F _kestrune kestrune\n")
        .arg(commands.join(QLatin1Char(' ')), fileOptions.join(bar), folderOptions.join(bar), valueOptions.join(bar),
             cases);
}

// ---- zsh ----

// Inside a single-quoted zsh word.
QString zshQuoted(const QString &text)
{
    QString result = text;
    // A single-quoted word cannot hold a quote, so it is closed, an escaped quote is added and it
    // is opened again: "camera's" becomes "camera'\''s".
    result.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return result;
}

// The description in an _arguments entry: brackets and colons are its syntax.
QString zshSpecText(const QString &text)
{
    QString result = oneLine(text);
    // Backslashes come first, or those added for brackets and colons would be doubled. Shell
    // quoting comes last for the same reason, as it adds a backslash of its own. "[a:b]" becomes
    // "\[a\:b\]".
    result.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    result.replace(QLatin1Char('['), QLatin1String("\\["));
    result.replace(QLatin1Char(']'), QLatin1String("\\]"));
    result.replace(QLatin1Char(':'), QLatin1String("\\:"));
    return zshQuoted(result);
}

// One entry for _arguments. Both forms below leave a single quote open, so that the value part can
// be appended inside it; the last line closes it.
QString zshOptionSpec(const OptionInfo &option)
{
    QString entry;
    const QString description = QStringLiteral("[%1]").arg(zshSpecText(option.description));
    if (option.shortName.isEmpty())
        entry = QStringLiteral("'--%1%2").arg(option.key, description);
    else
        entry = QStringLiteral("'(-%1 --%2)'{-%1,--%2}'%3").arg(option.shortName, option.key, description);
    if (!option.valueName.isEmpty()) {
        // The lone space is an action too: it tells _arguments that a value is required but that
        // there is nothing to offer for it.
        const QString action = takesFile(option) ? QStringLiteral("_files")
            : takesFolder(option)                ? QStringLiteral("_files -/")
                                                 : QStringLiteral(" ");
        entry += QStringLiteral(":%1:%2").arg(zshSpecText(option.valueName), action);
    }
    return entry + QLatin1Char('\'');
}

QString zshCompletion()
{
    QString commands;
    QStringList names;
    QString cases;
    for (const CommandInfo &info : commandTable()) {
        names.append(info.name);
        // The first colon parts the name from its summary, so a command name must not contain one.
        commands += QStringLiteral("        '%1:%2'\n").arg(info.name, zshQuoted(oneLine(info.summary)));
        cases += QStringLiteral("        (%1)\n            entries=(\n").arg(info.name);
        for (const QString &key : info.optionKeys)
            cases += QStringLiteral("                %1\n").arg(zshOptionSpec(findOption(key)));
        // The star stands for all remaining arguments that are not options, however many the
        // command accepts.
        if (info.maxPositional > 0)
            cases += QLatin1String("                '*:file:_files'\n");
        cases += QLatin1String("            ) ;;\n");
    }
    // "#compdef" has to be the very first line, where zsh looks for it. The script drops the
    // program's name from words and lowers CURRENT with it, so that _arguments takes the command
    // for the program and counts arguments after it. The call at the end serves the first
    // completion, when zsh runs the file itself as the function.
    return QStringLiteral("#compdef kestrune\n"
                          "# zsh completion for kestrune(1), made from the tool's command table.\n"
                          "\n"
                          "_kestrune() {\n"
                          "    local -a commands entries\n"
                          "    commands=(\n"
                          "%1"
                          "    )\n"
                          "    if (( CURRENT == 2 )); then\n"
                          "        _describe -t commands 'kestrune command' commands\n"
                          "        return\n"
                          "    fi\n"
                          "    case $words[2] in\n"
                          "%2"
                          "        (help)\n"
                          "            entries=('1:command:(%3)') ;;\n"
                          "        (*)\n"
                          "            return 1 ;;\n"
                          "    esac\n"
                          "    shift words\n"
                          "    (( CURRENT-- ))\n"
                          "    _arguments -s -S $entries\n"
                          "}\n"
                          "\n"
                          "_kestrune \"$@\"\n")
        .arg(commands, cases, names.join(QLatin1Char(' ')));
}

} // namespace

// Expects exactly two arguments, the kind and the file to write. An unknown kind leaves the text
// empty and so ends in the same usage message as a wrong count.
int generateShellDocument(const QStringList &arguments)
{
    // value() gives an empty string for an empty list, where at() would not be allowed.
    const QString kind = arguments.value(0);
    QString text;
    if (kind == QLatin1String("man"))
        text = manPage();
    else if (kind == QLatin1String("bash"))
        text = bashCompletion();
    else if (kind == QLatin1String("zsh"))
        text = zshCompletion();
    if (text.isEmpty() || arguments.size() != 2) {
        printError(QStringLiteral("usage: kestrune --generate man|bash|zsh FILE"));
        return ExitBadInput;
    }
    // QSaveFile writes beside the target and replaces it only in commit(), so a failed write
    // leaves an earlier file as it was.
    QSaveFile file(arguments.at(1));
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        printError(QStringLiteral("%1: %2").arg(printable(arguments.at(1)), file.errorString()));
        return ExitBadInput;
    }
    return ExitOk;
}

} // namespace KestruneCli
