import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vellmoor.Shared
import Vellmoor.Members

// "Members": every member with their e-mail address, roles, stipend and dates, live, and a search
// by name or e-mail address. An administrator gives a role with its switch at once; taking one
// away asks first.
ContentPage {
    id: page

    readonly property MembersPageState pageState: MembersPageState {
        onConfirmationRequested: confirmation.open()
    }

    objectName: "MembersPage"
    title: "Members"
    endDrawer: ContentPage.WhenPermitted
    profile: pageState.profile
    Component.onCompleted: pageState.open()

    // A role's switch. It shows the role as stored and does not move by itself: a press asks the
    // screen, and the list shows the outcome. Drawn here: the style's handle is a shadowed item,
    // which the software renderer leaves out.
    component RoleSwitch: Switch {
        id: roleSwitch
        Layout.alignment: Qt.AlignLeft
        checkable: false
        font.pixelSize: 15
        indicator: Rectangle {
            implicitWidth: 40
            implicitHeight: 22
            x: roleSwitch.leftPadding
            y: (roleSwitch.height - height) / 2
            radius: height / 2
            color: roleSwitch.checked ? Theme.seed : Theme.disabledFill
            border.color: roleSwitch.checked ? Theme.seed : Theme.disabledBorder
            opacity: roleSwitch.enabled ? 1 : 0.5
            Rectangle {
                width: 16
                height: 16
                radius: 8
                x: roleSwitch.checked ? parent.width - width - 3 : 3
                anchors.verticalCenter: parent.verticalCenter
                color: Theme.background
                border.color: roleSwitch.checked ? Theme.seed : Theme.disabledBorder
            }
        }
    }

    TextField {
        id: search
        objectName: "memberSearchInput"
        anchors.top: parent.top
        anchors.topMargin: 16
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 24, 760)
        placeholderText: "Search by name or e-mail"
        selectByMouse: true
        font.pixelSize: 16
        Material.accent: Theme.seed
        Accessible.name: placeholderText
        text: page.pageState.search
        onTextEdited: page.pageState.search = text
    }

    Item {
        id: listArea
        anchors.top: search.bottom
        anchors.topMargin: 4
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        ListPlaceholder {
            list: page.pageState.members
            count: memberList.count
            busy: page.pageState.loading
            failed: page.pageState.errorText.length > 0
            spinner.objectName: "membersSpinner"
            title: page.pageState.search.trim().length > 0 ? "No members match \u201C" + page.pageState.search.trim() + "\u201D." : "No members yet."
        }

        Label {
            objectName: "membersError"
            visible: page.pageState.errorText.length > 0
            anchors.centerIn: parent
            width: Math.min(parent.width - 48, 600)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Error: " + page.pageState.errorText
            color: Theme.text
        }

        ListView {
            id: memberList
            objectName: "memberList"
            anchors.fill: parent
            clip: true
            visible: !page.pageState.loading && page.pageState.errorText.length === 0
            model: page.pageState.shown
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
                required property string email
                required property bool isStaff
                required property bool isAdmin
                required property string stipend
                required property string joined
                required property string lastSignIn
                // The card is made in this file's context, where `page` is; Qt 6.4's qmllint looks an
                // id up only inside the delegate's own component.
                readonly property MembersPageState pageState: page.pageState // qmllint disable unqualified

                objectName: "member-" + userId
                width: Math.min(ListView.view.width - 24, 760)
                x: (ListView.view.width - width) / 2
                height: content.implicitHeight + 28
                radius: 12
                color: Theme.surface
                border.color: Theme.entryBorder

                RowLayout {
                    id: content
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    spacing: 16

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        Label {
                            objectName: "memberName-" + card.userId
                            Layout.fillWidth: true
                            text: card.fullName
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: 17
                            font.bold: true
                            color: Theme.text
                        }
                        Label {
                            objectName: "memberEmail-" + card.userId
                            Layout.fillWidth: true
                            text: card.email
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: 15
                            color: Theme.text
                        }
                        Label {
                            objectName: "memberDetails-" + card.userId
                            Layout.fillWidth: true
                            text: "Stipend " + card.stipend + "  \u00B7  Joined " + card.joined + "  \u00B7  Last signed in " + card.lastSignIn
                            wrapMode: Text.Wrap
                            font.pixelSize: 13
                            color: Theme.outline
                        }
                    }

                    ColumnLayout {
                        spacing: 0
                        RoleSwitch {
                            objectName: "staffSwitch-" + card.userId
                            text: "Staff"
                            checked: card.isStaff
                            enabled: !card.pageState.isLoading
                            onClicked: card.pageState.toggleRole(card.userId, MembersPageState.Staff)
                        }
                        RoleSwitch {
                            objectName: "adminSwitch-" + card.userId
                            text: "Administrator"
                            checked: card.isAdmin
                            enabled: !card.pageState.isLoading
                            onClicked: card.pageState.toggleRole(card.userId, MembersPageState.Administrator)
                        }
                    }
                }
            }
        }
    }

    ConfirmDialog {
        id: confirmation
        objectName: "roleConfirmation"
        title: "Remove role?"
        text: page.pageState.confirmationText
        warning: page.pageState.confirmationWarning
        acceptText: "Remove"
        onAccepted: page.pageState.confirm()
        onRejected: page.pageState.cancel()
    }
}
