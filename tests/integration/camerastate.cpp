/*
 * Builds a fixed list of camera parameters, the exact bytes expected when that camera is captured,
 * and a variant list for round trips. The list and the bytes are a hand-kept pair: a window,
 * server, event or action added to one needs its counterpart in the other. The variant starts from
 * a copy of the full list, so edits there reach it too.
 */
#include "camerastate.h"

#include <algorithm>

// The window numbers jump from 0 to 3 to 10, so sorting them as text, which puts M10 before M3,
// would show. M11 has an empty name, and M12 has one with characters that XML must escape.
Parameters richCamera()
{
    return {
        {"Image.I0.Appearance.Resolution", "1920x1080"},
        {"Image.I0.Appearance.Rotation", "0"},
        {"Motion.M0.Name", "front_door"},
        {"Motion.M0.Top", "50"},
        {"Motion.M0.Left", "0"},
        {"Motion.M3.Name", "a=b"},
        {"Motion.M3.Top", "10"},
        {"Motion.M10.Name", "Ten"},
        {"Motion.M10.Top", "50"},
        {"Motion.M11.Name", ""},
        {"Motion.M12.Name", "x < y & z"},
        {"EventServers.TCP.T0.Name", "Recorder"},
        {"EventServers.TCP.T0.Address", "192.0.2.10"},
        {"EventServers.TCP.T0.Port", "8000"},
        {"EventServers.TCP.T1.Name", "Backup_1"},
        {"EventServers.TCP.T1.Address", "192.0.2.11"},
        {"EventServers.TCP.T1.Port", "8001"},
        {"Event.E0.Name", "Alarm"},
        {"Event.E0.Enabled", "yes"},
        {"Event.E0.Actions.A0.Protocol", "TCP"},
        {"Event.E0.Actions.A0.Name", "Notify"},
        {"Event.E0.Actions.A1.Protocol", "TCP"},
        {"Event.E0.Actions.A1.Name", "Second"},
        {"Event.E1.Name", "Other"},
        {"Event.E1.Enabled", "no"},
        {"Event.E1.Actions.A0.Protocol", "TCP"},
        {"Event.E1.Actions.A0.Name", "Third"},
    };
}

// Child elements stand in alphabetical order, not list order: M0 is given as Name, Top, Left but
// written as Left, Name, Top. An empty value still gets its element, as for M11. Actions follow
// all the events and do not say which event they came from.
QByteArray richCameraFile()
{
    // Image keeps only its resolution: that is what the camera is asked for.
    return "<Camera>\n"
           " <Image>\n"
           "  <Resolution>1920x1080</Resolution>\n"
           " </Image>\n"
           " <Motion>\n"
           "  <Left>0</Left>\n"
           "  <Name>front_door</Name>\n"
           "  <Top>50</Top>\n"
           " </Motion>\n"
           " <Motion>\n"
           "  <Name>a=b</Name>\n"
           "  <Top>10</Top>\n"
           " </Motion>\n"
           " <Motion>\n"
           "  <Name>Ten</Name>\n"
           "  <Top>50</Top>\n"
           " </Motion>\n"
           " <Motion>\n"
           "  <Name></Name>\n"
           " </Motion>\n"
           " <Motion>\n"
           "  <Name>x &lt; y &amp; z</Name>\n"
           " </Motion>\n"
           " <EventServer>\n"
           "  <Address>192.0.2.10</Address>\n"
           "  <Name>Recorder</Name>\n"
           "  <Port>8000</Port>\n"
           " </EventServer>\n"
           " <EventServer>\n"
           "  <Address>192.0.2.11</Address>\n"
           "  <Name>Backup_1</Name>\n"
           "  <Port>8001</Port>\n"
           " </EventServer>\n"
           " <Event>\n"
           "  <Enabled>yes</Enabled>\n"
           "  <Name>Alarm</Name>\n"
           " </Event>\n"
           " <Event>\n"
           "  <Enabled>no</Enabled>\n"
           "  <Name>Other</Name>\n"
           " </Event>\n"
           " <Action>\n"
           "  <Name>Notify</Name>\n"
           "  <Protocol>TCP</Protocol>\n"
           " </Action>\n"
           " <Action>\n"
           "  <Name>Second</Name>\n"
           "  <Protocol>TCP</Protocol>\n"
           " </Action>\n"
           " <Action>\n"
           "  <Name>Third</Name>\n"
           "  <Protocol>TCP</Protocol>\n"
           " </Action>\n"
           "</Camera>\n";
}

// Since saved actions do not name their event, keeping only E0 leaves no doubt about where they
// belong.
Parameters roundTripCamera()
{
    Parameters parameters = richCamera();
    // The dot that ends the prefix matters: without it, an event E10 would be dropped too.
    parameters.erase(std::remove_if(parameters.begin(), parameters.end(),
                                    [](const auto &p) { return p.first.startsWith("Event.E1."); }),
                     parameters.end());
    // Follows A1 directly, so the action numbers are 0, 1 and 4 and cannot be taken from position.
    parameters.append(qMakePair(QStringLiteral("Event.E0.Actions.A4.Protocol"), QStringLiteral("TCP")));
    // The value holds a second "=", so splitting a name=value line anywhere but at the first one
    // would damage it.
    parameters.append(qMakePair(QStringLiteral("Event.E0.Actions.A4.Name"), QStringLiteral("Fifth=5")));
    return parameters;
}
