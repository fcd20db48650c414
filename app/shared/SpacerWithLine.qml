import QtQuick
import Vellmoor.Shared

// A thin line across the width with a little room above and below.
Item {
    implicitHeight: 25
    width: parent ? parent.width : 0
    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        height: 1
        color: Theme.divider
    }
}
