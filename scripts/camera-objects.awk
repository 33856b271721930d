# Reads "name=value" lines of a camera listing (twice: once to learn the objects' names).
# Prints each parameter with its object named by its Name, and each reference by the name
# of what it points to, so that two listings compare whatever tokens the camera gave.
function object_of(name,    parts, n) {
    n = split(name, parts, ".")
    if (parts[1] == "Event" && parts[3] == "Actions" && n >= 5) { rest = substr(name, length(parts[1] parts[2] parts[3] parts[4]) + 5); return parts[1] "." parts[2] "." parts[3] "." parts[4] }
    if (parts[1] == "EventServers" && n >= 4) { rest = substr(name, length(parts[1] parts[2] parts[3]) + 4); return parts[1] "." parts[2] "." parts[3] }
    if (n >= 3) { rest = substr(name, length(parts[1] parts[2]) + 3); return parts[1] "." parts[2] }
    rest = name; return ""
}
function label(path,    parts) {
    split(path, parts, ".")
    if (parts[3] == "Actions") return label(parts[1] "." parts[2]) " / action \"" names[path] "\""
    if (path in names) return parts[1] " \"" names[path] "\""
    return parts[1] " " parts[2]
}
{ sub(/^root\./, "") }
FNR == NR {
    eq = index($0, "="); if (eq == 0) next
    path = object_of(substr($0, 1, eq - 1))
    if (path != "" && rest == "Name") names[path] = substr($0, eq + 1)
    next
}
{
    eq = index($0, "="); if (eq == 0) next
    path = object_of(substr($0, 1, eq - 1)); value = substr($0, eq + 1)
    if (path == "") next
    if (path ~ /\.Actions\./ && rest == "Server" && ("EventServers.TCP." value) in names) value = "-> " label("EventServers.TCP." value)
    else if (path ~ /^Event\.[^.]*$/ && rest == "Window" && ("Motion." value) in names) value = "-> " label("Motion." value)
    print label(path) ": " rest " = " value
}
