/*
 * Finds who is signing from the system account, checks whether they belong to the signing group,
 * and checks their password through PAM. TSignatureGate::authenticate ties these together. It
 * refuses anyone outside the group before asking for a password. It then asks up to rules_.tries
 * times, pausing after every pause_after wrong passwords counted on from wrong_before. Every
 * attempt is pushed onto attempts_ with its outcome. check_password wipes the caller's password on
 * both of its return paths, answers only PAM's first hidden prompt, and reports the failure delay
 * back to the caller instead of sleeping.
 */
#include "archive/Signer.h"

#include <QStringList>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>
#include <vector>

namespace qm {
namespace {

// Overwrites the bytes in a way the compiler may not drop as a dead store.
void wipe(QByteArray& secret) {
    // An empty array has no bytes to overwrite.
    if (secret.isEmpty())
        return;
    // Stores through a volatile pointer count as observable, so the loop is kept even though the
    // array is cleared right after.
    volatile char* p = secret.data();
    for (qsizetype i = 0; i < secret.size(); ++i)
        p[i] = 0;
    secret.clear();
}

// Shared between check_password and the PAM callbacks through the appdata pointer; it lives on
// check_password's stack for the whole PAM transaction.
struct TConversation {
    const QByteArray* password = nullptr;
    // Set after the first hidden prompt is answered, so a second hidden prompt fails the
    // conversation instead of getting the password again.
    bool answered = false;
    unsigned delay_us = 0; // the pause the modules asked for after a failure
    QStringList messages;  // what the modules said, never a reply
};

// Answers PAM's one hidden prompt with the password. Any other question (a user name, a second factor)
// is not ours to answer: the conversation fails and the password is refused.
int converse(int count, const pam_message** messages, pam_response** replies, void* data) {
    auto* conversation = static_cast<TConversation*>(data);
    // Zero, negative or oversized message counts are refused before anything is allocated.
    if (count <= 0 || count > PAM_MAX_NUM_MSG)
        return PAM_CONV_ERR;
    // calloc leaves every resp null, so the cleanup below frees only the replies that were filled;
    // PAM releases the array with free, hence the C allocation.
    auto* out = static_cast<pam_response*>(std::calloc(std::size_t(count), sizeof(pam_response)));
    if (out == nullptr)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const pam_message* m = messages[i];
        switch (m->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
            // A second hidden prompt, or no password at all, breaks out of the switch into the
            // refusal below.
            if (conversation->answered || conversation->password == nullptr)
                break;
            // strndup copies exactly size bytes and adds the terminator PAM expects.
            out[i].resp =
                strndup(conversation->password->constData(), std::size_t(conversation->password->size()));
            if (out[i].resp == nullptr)
                break;
            conversation->answered = true;
            continue;
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO:
            // Informational and error messages get no reply; their resp stays null.
            conversation->messages << QString::fromLocal8Bit(m->msg ? m->msg : "");
            continue;
        // A visible prompt (such as a user name) or any other style is refused.
        default:
            break;
        }
        // Refused: free what was given so far, wiping any password in it.
        for (int j = 0; j < count; ++j)
            if (out[j].resp != nullptr) {
                // The reply may hold the password, so it is zeroed before it is freed.
                std::memset(out[j].resp, 0, std::strlen(out[j].resp));
                std::free(out[j].resp);
            }
        std::free(out);
        return PAM_CONV_ERR;
    }
    *replies = out;
    return PAM_SUCCESS;
}

// PAM hands the pause after a failure to us instead of sleeping inside pam_authenticate: the refusal is
// kept first, then the pause is waited out.
void note_delay(int status, unsigned delay_us, void* data) {
    // Only a failure records the pause; on success delay_us stays 0.
    if (status != PAM_SUCCESS && data != nullptr)
        static_cast<TConversation*>(data)->delay_us = delay_us;
}

} // namespace

std::optional<TSigner> current_signer(QString* error) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    const uid_t uid = ::getuid();
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        *error = QStringLiteral("the account of user id %1 is not known to the system").arg(uid);
        return std::nullopt;
    }
    TSigner signer;
    signer.uid = uid;
    signer.user = QString::fromLocal8Bit(found->pw_name);
    // Keeps the first comma-separated part of the GECOS field, so "Quality Lead,Room 4," gives
    // "Quality Lead"; it is empty when there is no GECOS.
    signer.full_name = QString::fromLocal8Bit(found->pw_gecos ? found->pw_gecos : "")
                           .section(QLatin1Char(','), 0, 0)
                           .trimmed();
    return signer;
}

std::optional<bool> in_group(const TSigner& signer, const QString& group, QString* error) {
    std::vector<char> buffer(65536);
    ::group entry{};
    ::group* found = nullptr;
    const QByteArray name = group.toLocal8Bit();
    // An empty group name is refused without a lookup.
    if (name.isEmpty() || ::getgrnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        *error = QStringLiteral("there is no group \"%1\" on this computer").arg(group);
        return std::nullopt;
    }
    const gid_t wanted = found->gr_gid;
    std::vector<char> pw_buffer(16384);
    passwd account{};
    passwd* who = nullptr;
    const QByteArray user = signer.user.toLocal8Bit();
    // The name is resolved again and must map to the signer's uid; a name that now belongs to
    // another account is refused.
    if (::getpwnam_r(user.constData(), &account, pw_buffer.data(), pw_buffer.size(), &who) != 0 ||
        who == nullptr || who->pw_uid != signer.uid) {
        *error = QStringLiteral("the account \"%1\" is not known to the system").arg(signer.user);
        return std::nullopt;
    }
    // The system's own answer, primary group included, whatever database holds the groups.
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // getgrouplist returns -1 when the array is too small and sets count to the size it needs, so
    // the loop grows the array until the list fits.
    while (::getgrouplist(user.constData(), who->pw_gid, groups.data(), &count) < 0)
        groups.resize(static_cast<std::size_t>(count));
    // Trims the array to the number of groups actually filled.
    groups.resize(static_cast<std::size_t>(count));
    for (gid_t g : groups)
        if (g == wanted)
            return true;
    return false;
}

TPasswordCheck check_password(const QString& service, const QString& user, QByteArray& password, QString* why,
                              std::chrono::microseconds* delay) {
    TConversation conversation;
    conversation.password = &password;
    const pam_conv conv{converse, &conversation};
    pam_handle_t* handle = nullptr;
    const QByteArray service_name = service.toLocal8Bit();
    const QByteArray user_name = user.toLocal8Bit();
    int rc = ::pam_start(service_name.constData(), user_name.constData(), &conv, &handle);
    if (rc != PAM_SUCCESS) {
        *why = QStringLiteral("the system's password check (PAM service \"%1\") cannot start: %2")
                   .arg(service, QString::fromLocal8Bit(::pam_strerror(handle, rc)));
        if (handle != nullptr)
            ::pam_end(handle, rc);
        wipe(password);
        return TPasswordCheck::Unavailable;
    }
    // The delay callback is installed only when the caller wants the pause reported back.
    if (delay != nullptr) {
        using TDelayFunction = void (*)(int, unsigned, void*);
        const TDelayFunction noted = note_delay;
        ::pam_set_item(handle, PAM_FAIL_DELAY, reinterpret_cast<const void*>(noted));
    }
    // An empty password is not accepted; account checks such as expiry run only after
    // authentication succeeds.
    rc = ::pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
    if (rc == PAM_SUCCESS)
        rc = ::pam_acct_mgmt(handle, PAM_DISALLOW_NULL_AUTHTOK);
    // The message is taken before pam_end, since the handle is gone afterwards.
    const QString said = QString::fromLocal8Bit(::pam_strerror(handle, rc));
    ::pam_end(handle, rc);
    // Wiped before the outcome is chosen, so every result leaves the caller's buffer cleared.
    wipe(password);
    if (delay != nullptr)
        *delay = std::chrono::microseconds(conversation.delay_us);
    switch (rc) {
    case PAM_SUCCESS:
        return TPasswordCheck::Accepted;
    case PAM_AUTH_ERR:
    case PAM_USER_UNKNOWN:
    case PAM_MAXTRIES:
    case PAM_PERM_DENIED:
    case PAM_ACCT_EXPIRED:
    case PAM_NEW_AUTHTOK_REQD:
    case PAM_CRED_INSUFFICIENT:
    // A conversation error, such as a prompt left unanswered, counts as a refusal rather than an
    // outage.
    case PAM_CONV_ERR:
        // What the modules said (an account locked out, say) goes with the refusal.
        *why = rc == PAM_AUTH_ERR ? QStringLiteral("the password is wrong")
                                  : QStringLiteral("the system refuses the signature: %1").arg(said);
        if (!conversation.messages.isEmpty())
            *why += QStringLiteral(" (%1)").arg(conversation.messages.join(QStringLiteral("; ")));
        return TPasswordCheck::Refused;
    // Any other code makes the check Unavailable, so it is not counted as a wrong password.
    default:
        *why = QStringLiteral("the system could not check the password (PAM service \"%1\"): %2")
                   .arg(service, said);
        return TPasswordCheck::Unavailable;
    }
}

TSignatureGate::TSignatureGate(TSignatureRules rules, TAskPassword ask, TWait wait)
    : rules_(std::move(rules))
    , ask_(std::move(ask))
    , wait_(std::move(wait)) {}

bool TSignatureGate::authenticate(const TSigner& signer, int wrong_before) {
    using TOutcome = TSignAttempt::TOutcome;
    QString error;
    const std::optional<bool> member = in_group(signer, rules_.group, &error);
    // A failed lookup is recorded as NotInGroup too, with the lookup's own error as the reason.
    if (!member || !*member) {
        attempts_.push_back(
            {TOutcome::NotInGroup,
             member ? QStringLiteral("%1 is not in the signing group \"%2\"").arg(signer.user, rules_.group)
                    : error});
        return false;
    }
    // A negative count from the trail is treated as none.
    int wrong = std::max(wrong_before, 0);
    for (int i = 0; i < rules_.tries; ++i) {
        // The pause comes before the prompt. For example, with pause_after 3 and wrong_before 2,
        // the first try asks at once; one more wrong password makes wrong 3, so the second try
        // waits first.
        if (rules_.pause_after > 0 && wrong > 0 && wrong % rules_.pause_after == 0 && wait_)
            wait_(rules_.pause);
        std::optional<QByteArray> password = ask_(&error);
        // A missing password (the prompt was cancelled) ends the whole attempt without further
        // tries.
        if (!password) {
            attempts_.push_back({TOutcome::NoPassword, error});
            return false;
        }
        QString why;
        std::chrono::microseconds delay{0};
        const TPasswordCheck check = check_password(rules_.service, signer.user, *password, &why, &delay);
        if (check == TPasswordCheck::Accepted) {
            attempts_.push_back({TOutcome::Accepted, {}});
            return true;
        }
        if (check == TPasswordCheck::Unavailable) {
            attempts_.push_back({TOutcome::Unavailable, why});
            return false;
        }
        // The PAM delay is kept with the attempt; it is not waited out here.
        attempts_.push_back({TOutcome::WrongPassword, why, delay});
        ++wrong;
    }
    // Reached when every try is wrong, or at once when tries is zero or less.
    return false;
}

} // namespace qm
