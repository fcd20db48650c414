#pragma once
// The add-item screen: a picture, a name and a starting quantity, written together with the item's
// first history entry in one request.

#include "text_holder.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

class AddItemState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(TextHolder *itemName READ itemName CONSTANT)
    Q_PROPERTY(TextHolder *quantity READ quantity CONSTANT)
    // The signed URL of the uploaded picture; empty while there is none.
    Q_PROPERTY(QString imageUrl READ imageUrl NOTIFY imageUrlChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    // The adding user's full name once loaded; null before, and when the profile has none.
    Q_PROPERTY(QString editorName READ editorName NOTIFY editorNameChanged)
public:
    explicit AddItemState(QObject *parent = nullptr);

    TextHolder *itemName() const { return m_itemName; }
    TextHolder *quantity() const { return m_quantity; }
    QString imageUrl() const { return m_imageUrl; }
    bool isLoading() const { return m_isLoading; }
    QString editorName() const { return m_editorName; }

    // Starts the editor name's load; returns at once.
    Q_INVOKABLE void open();
    // The picture control's upload is done: the item gets this picture.
    Q_INVOKABLE void onUpload(const QString &url);
    // "Add Item" pressed: checks the form and writes the item; returns at once. Nothing while an
    // item is being written.
    Q_INVOKABLE void add();

    QCoro::Task<> fetchLastEditorFullName();
    QCoro::Task<> addItem();

Q_SIGNALS:
    void imageUrlChanged();
    void isLoadingChanged();
    void editorNameChanged();

private:
    void setImageUrl(const QString &url);
    void setIsLoading(bool loading);

    TextHolder *m_itemName;
    TextHolder *m_quantity;
    QString m_imageUrl;
    bool m_isLoading = false;
    QString m_editorName;
    bool m_editorNameRead = false; // the profile has answered, with a name or without
};
