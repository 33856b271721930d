#ifndef KESTRUNE_CLI_TERMINAL_H
#define KESTRUNE_CLI_TERMINAL_H

#include <QElapsedTimer>
#include <QString>

namespace KestruneCli {

bool stdinIsTerminal();
bool stderrIsTerminal();

// Prints @p prompt on stderr and reads one line from stdin with echo switched off.
// The terminal is restored also when the user interrupts. False on end of input.
bool readHiddenLine(const QString &prompt, QString *line);

// Prints @p question with " [y/N] " on stderr; true only for "y" or "yes".
bool askYesNo(const QString &question);

// Progress of a request drain on stderr: a redrawn bar on a terminal, otherwise a
// plain line about every tenth of the way, so that long runs stay short in a log.
class Progress
{
public:
    enum Mode { Off, Bar, Lines };

    explicit Progress(Mode mode);

    void update(int sent, int total);
    // Takes the bar off the line, so that a message can be printed.
    void clear();
    // Draws the final state and ends the line.
    void finish();

private:
    void draw();

    Mode m_mode;
    int m_sent = 0;
    int m_total = 0;
    int m_lastTenth = -1;
    int m_drawnSent = -1;
    bool m_barShown = false;
    QElapsedTimer m_sinceDraw;
};

} // namespace KestruneCli

#endif // KESTRUNE_CLI_TERMINAL_H
