pragma Singleton
import QtQuick

// The app's colours and sizes, set once here.
QtObject {
    // The seed of the light colour scheme and the title bars' accent.
    readonly property color seed: "#673AB7"
    readonly property color accent: "#A866CA"
    readonly property color accentText: "white"
    readonly property color donateBar: "#2196F3"
    readonly property color surface: "#FFFBFE"
    readonly property color outline: "#79747E"
    readonly property color error: "#B3261E"
    readonly property color snackBar: "#323232"
    readonly property color text: "#1C1B1F"
    readonly property int appBarHeight: 56
}
