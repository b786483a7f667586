import QtQuick

// Kept for callers: fills the space offered, draws nothing and lets clicks through.
Item {
    enabled: false
    Accessible.ignored: true
}
