#ifndef KESTRUNE_CLI_TERMINAL_H
#define KESTRUNE_CLI_TERMINAL_H

#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

namespace KestruneCli {

bool stdinIsTerminal();
bool stderrIsTerminal();

// Prints @p prompt on stderr and reads one line from stdin with echo switched off.
// The terminal is restored also when the user interrupts. False on end of input.
bool readHiddenLine(const QString &prompt, QString *line);

// Prints @p question with " [y/N] " on stderr; true only for "y" or "yes".
bool askYesNo(const QString &question);

// From the first call on, for the rest of the run, the first SIGINT or SIGTERM is noted
// and handed to every InterruptWatcher from the event loop, so that a command can stop
// in order; a second one ends the process at once, as it would have without. A SIGINT
// ignored when the tool started (a background job of a script) stays ignored; SIGTERM
// is always honoured.
void watchInterrupts();
// The signal that came since watchInterrupts(), or 0.
int interruptSignal();

// Hands the interrupt to @p handler (once) while the watcher lives; a signal that came
// before it was made is not handed over, but signalNumber() tells it.
class InterruptWatcher
{
public:
    explicit InterruptWatcher(std::function<void(int)> handler);
    ~InterruptWatcher();
    InterruptWatcher(const InterruptWatcher &) = delete;
    InterruptWatcher &operator=(const InterruptWatcher &) = delete;

    // The signal that came, or 0.
    int signalNumber() const { return interruptSignal(); }

    // Called from the event loop once a signal came.
    void deliver(int signalNumber);

private:
    std::function<void(int)> m_handler;
    bool m_delivered = false;
};

// Progress of a request drain on stderr: a redrawn bar on a terminal, otherwise a
// plain line about every tenth of the way, so that long runs stay short in a log.
class Progress
{
public:
    enum Mode { Off, Bar, Lines };

    explicit Progress(Mode mode);
    ~Progress();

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
    int m_printedSent = -1;
    bool m_barShown = false;
    QElapsedTimer m_sinceDraw;
    // Draws a count that arrived too soon after the last drawing, so the bar never
    // stays behind while the next request waits.
    QTimer m_redraw;
};

} // namespace KestruneCli

#endif // KESTRUNE_CLI_TERMINAL_H
