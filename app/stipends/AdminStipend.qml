import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vellmoor.Shared
import Vellmoor.Stipends

// "Users Stipend": every user with a permission value, live; an entry opens to "Withdrawal", the
// amount and "Add".
ContentPage {
    id: page

    readonly property AdminStipendState pageState: AdminStipendState {
    }

    objectName: "AdminStipend"
    title: "Users Stipend"
    hasMemberDrawer: false
    endDrawer: ContentPage.WhenPermitted
    profile: pageState.profile
    Component.onCompleted: pageState.open()

    ListPlaceholder {
        list: page.pageState.profiles
        count: entries.count
        failed: page.pageState.errorText.length > 0
        spinner.objectName: "entriesSpinner"
        title: "No members yet."
    }

    Label {
        objectName: "entriesError"
        visible: page.pageState.errorText.length > 0
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 600)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: "Error: " + page.pageState.errorText
        color: Theme.text
    }

    ListView {
        id: entries
        objectName: "entries"
        anchors.fill: parent
        visible: page.pageState.profiles.delivered && page.pageState.errorText.length === 0
        model: page.pageState.entries
        spacing: 10
        topMargin: 12
        bottomMargin: 12
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
        }

        delegate: Rectangle {
            id: card
            required property string userId
            required property string fullName
            required property string avatarUrl
            required property string stipend
            // The card is made in this file's context, where `page` is; Qt 6.4's qmllint looks an id
            // up only inside the delegate's own component.
            readonly property AdminStipendState pageState: page.pageState // qmllint disable unqualified
            readonly property bool expanded: userId === pageState.expandedUserId

            objectName: "entry-" + userId
            width: Math.min(ListView.view.width - 24, 760)
            x: (ListView.view.width - width) / 2
            height: content.implicitHeight
            radius: 12
            color: Theme.surface
            border.color: Theme.entryBorder

            ColumnLayout {
                id: content
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 0

                // The entry's head: a tap opens it, or closes it when it is open.
                ItemDelegate {
                    objectName: "entryHead-" + card.userId
                    Layout.fillWidth: true
                    implicitHeight: 76
                    onClicked: card.pageState.toggleEntry(card.userId)
                    contentItem: RowLayout {
                        spacing: 14
                        Item {
                            Layout.preferredWidth: 52
                            Layout.preferredHeight: 52
                            NetworkPicture {
                                anchors.fill: parent
                                visible: card.avatarUrl.length > 0
                                address: card.avatarUrl
                                placeholderIcon: "person"
                                radius: 8
                                cornerColor: Theme.surface
                            }
                            Rectangle {
                                anchors.fill: parent
                                visible: card.avatarUrl.length === 0
                                radius: 8
                                color: Theme.placeholder
                                AppIcon {
                                    anchors.centerIn: parent
                                    name: "person"
                                    size: 30
                                    color: Theme.placeholderIcon
                                }
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 4
                            Label {
                                objectName: "entryName-" + card.userId
                                Layout.fillWidth: true
                                text: card.fullName
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: 17
                                font.bold: true
                                color: Theme.text
                            }
                            Label {
                                objectName: "entryStipend-" + card.userId
                                text: "Stipend: " + card.stipend
                                font.pixelSize: 14
                                color: Theme.outline
                            }
                        }
                        Label {
                            text: card.expanded ? "\u25B2" : "\u25BC"
                            font.pixelSize: 12
                            color: Theme.outline
                        }
                    }
                }

                RowLayout {
                    objectName: "entryControls-" + card.userId
                    visible: card.expanded
                    Layout.fillWidth: true
                    Layout.leftMargin: 14
                    Layout.rightMargin: 14
                    Layout.bottomMargin: 14
                    spacing: 12

                    MyButton {
                        objectName: "withdrawButton-" + card.userId
                        text: "Withdrawal"
                        implicitWidth: 130
                        implicitHeight: 48
                        enabled: !card.pageState.isLoading
                        opacity: enabled ? 1 : 0.5
                        onClicked: card.pageState.withdraw(card.userId)
                    }
                    TextField {
                        objectName: "amountField-" + card.userId + "Input"
                        Layout.fillWidth: true
                        placeholderText: "Enter amount to add"
                        inputMethodHints: Qt.ImhFormattedNumbersOnly
                        selectByMouse: true
                        font.pixelSize: 16
                        Material.accent: Theme.seed
                        text: card.pageState.amountInput
                        onTextEdited: card.pageState.amountInput = text
                    }
                    MyButton {
                        objectName: "addButton-" + card.userId
                        text: "Add"
                        implicitWidth: 100
                        implicitHeight: 48
                        enabled: !card.pageState.isLoading
                        opacity: enabled ? 1 : 0.5
                        onClicked: card.pageState.add(card.userId)
                    }
                }
            }
        }
    }
}
