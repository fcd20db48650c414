/*
 * Holds a field's text and its error message, each signalled only when it changes. Setting the
 * text does not validate it, so an old message stays until validate() runs.
 */
#include "text_holder.h"

TextHolder::TextHolder(QObject *parent) : QObject(parent) {}

TextHolder::TextHolder(Validator validator, QObject *parent)
    : QObject(parent), m_validator(std::move(validator))
{
}

void TextHolder::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    Q_EMIT textChanged();
}

bool TextHolder::validate()
{
    return validate(m_text);
}

bool TextHolder::validate(const QString &text)
{
    // Without a validator every text is accepted and any earlier message is cleared.
    setErrorText(m_validator ? m_validator(text) : QString());
    return m_errorText.isEmpty();
}

TextHolder::Validator TextHolder::required(const QString &message)
{
    return [message](const QString &text) { return text.isEmpty() ? message : QString(); };
}

void TextHolder::setErrorText(const QString &errorText)
{
    if (errorText == m_errorText)
        return;
    m_errorText = errorText;
    Q_EMIT errorTextChanged();
}

bool validateForm(const QList<TextHolder *> &fields)
{
    bool valid = true;
    // validate() must stand before &&: the other way round, fields after the first invalid one
    // would be skipped and show no message. An empty list counts as valid.
    for (TextHolder *field : fields)
        valid = field->validate() && valid;
    return valid;
}
