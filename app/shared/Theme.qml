pragma Singleton
import QtQuick

// The app's colours and sizes, set once here. A colour is named for what it paints, so two
// things that merely share a value today can part later without a search through the screens.
QtObject {
    // The seed of the light colour scheme and the title bars' accent.
    readonly property color seed: "#673AB7"
    readonly property color accent: "#A866CA"
    readonly property color accentText: "white"
    readonly property color accentPressed: Qt.darker(accent, 1.15)
    readonly property color accentBorder: Qt.darker(accent, 1.3)
    readonly property color donateBar: "#2196F3"
    readonly property color surface: "#FFFBFE"
    readonly property color outline: "#79747E"
    readonly property color error: "#B3261E"
    readonly property color snackBar: "#323232"
    readonly property color text: "#1C1B1F"

    // An entry field's outline and the label on it: in the error colour while what the field
    // holds is refused, in the seed colour while it has focus.
    function fieldOutline(focused: bool, hasError: bool): color {
        return hasError ? error : focused ? seed : outline;
    }

    // Screens, drawers and dialogs sit on this; fields and labels cut into outlines with it.
    readonly property color background: "white"
    // Where nothing is painted: behind an outline, or a day not picked.
    readonly property color noFill: "transparent"
    // Text and icons over the dark cards, the coloured banners and the message bar.
    readonly property color onDark: "white"
    // Lines between parts of a screen.
    readonly property color divider: "#BDBDBD"

    // A control that cannot be used now.
    readonly property color disabledFill: "#E0E0E0"
    readonly property color disabledBorder: "#BDBDBD"
    readonly property color disabledText: "#9E9E9E"

    // Where a picture is missing or still loading.
    readonly property color placeholder: "#EEEEEE"
    readonly property color placeholderIcon: "#9E9E9E"

    // The button that picks a new picture.
    readonly property color pickButton: "#2196F3"
    readonly property color pickButtonPressed: Qt.darker(pickButton, 1.2)

    // The drawers.
    readonly property color drawerEdge: "#D0D0D0"
    readonly property color drawerIcon: "#49454F"
    readonly property color drawerDivider: "#E0E0E0"
    readonly property color drawerAvatarIcon: "#757575"

    // The date picker.
    readonly property color dialogBorder: "#D0C4DA"
    readonly property color dayUnavailable: "#BDBDBD"

    // The pale lilac panels: the allocation form's item list and the funds card.
    readonly property color panelBorder: "#E3CFEE"
    readonly property color itemsPanel: "#FAF6FC"
    readonly property color itemChecked: "#EFE3F6"
    readonly property color fundsCard: "#F6EEFA"
    readonly property color fundsCardText: "#4A2A5C"
    readonly property color adminButton: "#D32F2F"
    readonly property color adminButtonPressed: "#B71C1C"

    // The stipend entries.
    readonly property color entryBorder: "#E0D7EA"

    // The donation screen's boxes and banner.
    readonly property color donateBox: "#E3F2FD"
    readonly property color donateBoxBorder: "#BBDEFB"
    readonly property color donateBoxText: "#0D47A1"
    readonly property color donateBanner: "#0D47A1"

    // The dark cards: announcements, inventory history and allocations (to come, then ended).
    readonly property color postCardFrom: "#3B2A4F"
    readonly property color postCardTo: "#141118"
    readonly property color historyCard: "#2B2436"
    readonly property color historyCardPressed: "#3A3147"
    readonly property color historyRule: "#80FFFFFF"
    readonly property color allocationFrom: "#101B3F"
    readonly property color allocationTo: "#5A6B9C"
    readonly property color allocationEndedFrom: "#5C0A0A"
    readonly property color allocationEndedTo: "#C62828"
    readonly property color allocationRule: "#66FFFFFF"

    readonly property int appBarHeight: 56
}
