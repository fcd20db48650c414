#pragma once
// The text of one form field, owned by its screen, with the field's validator and error message.

#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <functional>

class TextHolder : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
public:
    // Gives an error message for a text, or an empty string when the text is acceptable.
    using Validator = std::function<QString(const QString &)>;

    explicit TextHolder(QObject *parent = nullptr);
    TextHolder(Validator validator, QObject *parent);

    QString text() const { return m_text; }
    void setText(const QString &text);
    QString errorText() const { return m_errorText; }
    void setValidator(Validator validator) { m_validator = std::move(validator); }

    // Runs the validator on `text` (the current text by default) and shows or clears the message.
    bool validate();
    bool validate(const QString &text);

    // A validator that refuses only the empty text, with `message`.
    static Validator required(const QString &message);

Q_SIGNALS:
    void textChanged();
    void errorTextChanged();

private:
    void setErrorText(const QString &errorText);

    QString m_text, m_errorText;
    Validator m_validator;
};

// Validates every field (so each shows its own message) and tells whether all are valid.
bool validateForm(const QList<TextHolder *> &fields);
