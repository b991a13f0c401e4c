import { useEffect, type FormEvent, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { Banner } from "../../../components/Banner";
import { Spinner } from "../../../components/Spinner";
import { GiftIcon, GoogleIcon, MailIcon, PhoneIcon, ShieldIcon, WarningIcon } from "../../../components/icons";
import { clearBanner, useShell } from "../../../lib/shell";
import { useStore } from "../../../lib/store";
import { startWindowDrag } from "../../../lib/windowChrome";
import {
  abandonCountryLoad,
  browserSignIn,
  editCode,
  editEmail,
  editInvite,
  editPhone,
  identifierValid,
  loadCountries,
  loginStore,
  pickUpInvite,
  retryCountries,
  sendCode,
  setMethod,
  submit,
  touchPhone,
  type SignInCompletion,
} from "../stores/loginForm";
import { BrandPanel } from "./BrandPanel";
import { CountryMenu } from "./CountryMenu";
import { LanguageMenu } from "./LanguageMenu";
import { LoginField } from "./LoginField";
import { isValidPhone } from "../phone";

export function LoginScreen({ onSignedIn }: { onSignedIn: SignInCompletion }) {
  const { t, i18n } = useTranslation();
  const form = useStore(loginStore);
  const banner = useShell((state) => state.banner);
  const busy = form.submitting;
  const method = form.method;

  useEffect(() => {
    if (method === "phone") void loadCountries();
  }, [method, form.retryCounter, form.listState === "idle", i18n.language]);
  useEffect(() => () => abandonCountryLoad(), []);
  useEffect(() => {
    void pickUpInvite();
  }, [form.invitePickupTried]);

  const cooldown = form.cooldowns[method];
  const sendLabel =
    form.sending === method ? t("login.sendingCode") : cooldown > 0 ? `${cooldown}s` : t("login.getCode");
  const sendDisabled = busy || form.sending !== null || cooldown > 0 || !identifierValid(form);
  const showPhoneError = method === "phone" && form.phoneTouched && form.phone !== "" && !isValidPhone(form.phone);

  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    void submit(onSignedIn);
  };
  const submitOnEnter = (event: KeyboardEvent) => {
    if (event.key === "Enter") {
      event.preventDefault();
      void submit(onSignedIn);
    }
  };
  // Enter in the identifier field asks for a code when "Get Code" could; never a form submit.
  const sendOnEnter = (event: KeyboardEvent) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    if (!sendDisabled) void sendCode();
  };

  return (
    <div className="login" onMouseDown={startWindowDrag}>
      <BrandPanel />
      <section className="login__pane">
        <form className="login__card" onSubmit={onSubmit} noValidate>
          <div className="login__titleRow">
            <h1 className="login__title">{t("login.title")}</h1>
            <LanguageMenu />
          </div>

          {method === "phone" ? (
            <LoginField
              id="login-phone"
              label={t("login.phoneLabel")}
              lead={<CountryMenu disabled={busy} />}
              invalid={showPhoneError}
              type="tel"
              inputMode="numeric"
              autoComplete="tel-national"
              placeholder={t("login.phonePlaceholder")}
              value={form.phone}
              disabled={busy}
              aria-invalid={showPhoneError}
              onChange={(event) => editPhone(event.target.value)}
              onKeyDown={sendOnEnter}
              onBlur={touchPhone}
            >
              {form.listState === "degraded" ? (
                <p className="field__hint">
                  {t("login.countryCodeDegraded")}{" "}
                  <button type="button" className="linkButton" disabled={busy} onClick={retryCountries}>
                    {t("login.countryCodeRetry")}
                  </button>
                </p>
              ) : null}
              {showPhoneError ? (
                <p className="field__error" role="alert">
                  <WarningIcon size={14} /> {t("login.phoneInvalid")}
                </p>
              ) : null}
            </LoginField>
          ) : (
            <LoginField
              id="login-email"
              label={t("login.emailLabel")}
              icon={MailIcon}
              type="email"
              autoComplete="email"
              placeholder={t("login.emailPlaceholder")}
              value={form.email}
              disabled={busy}
              onChange={(event) => editEmail(event.target.value)}
              onKeyDown={sendOnEnter}
            />
          )}

          <LoginField
            id="login-code"
            label={t("login.codeLabel")}
            action={
              <button type="button" className="inputGroup__action" disabled={sendDisabled} onClick={() => void sendCode()}>
                {sendLabel}
              </button>
            }
            inputMode="numeric"
            autoComplete="one-time-code"
            placeholder={t("login.codePlaceholder")}
            value={form.codes[method]}
            disabled={busy}
            onChange={(event) => editCode(event.target.value)}
            onKeyDown={submitOnEnter}
          />

          <LoginField
            id="login-invite"
            label={t("login.inviteLabel")}
            icon={GiftIcon}
            autoComplete="off"
            placeholder={t(form.inviteAutoFilled ? "login.inviteAutoFilled" : "login.invitePlaceholder")}
            value={form.invite}
            disabled={busy}
            onChange={(event) => editInvite(event.target.value)}
            onKeyDown={submitOnEnter}
          />

          {banner ? <Banner banner={banner} onClose={() => clearBanner()} /> : null}

          <button type="submit" className="button button--primary button--block" disabled={busy}>
            {busy ? (
              <>
                <Spinner /> {t("login.submitting")}
              </>
            ) : (
              t("login.submit")
            )}
          </button>

          <div className="divider">
            <span>{t("login.otherMethods")}</span>
          </div>
          <div className="login__alt">
            <button
              type="button"
              className="button button--secondary"
              disabled={busy}
              onClick={() => void browserSignIn(onSignedIn)}
            >
              <GoogleIcon /> Google
            </button>
            <button
              type="button"
              className="button button--secondary"
              disabled={busy}
              onClick={() => setMethod(method === "phone" ? "email" : "phone")}
            >
              {method === "phone" ? <MailIcon /> : <PhoneIcon />}
              {t(method === "phone" ? "login.switchToEmail" : "login.switchToPhone")}
            </button>
          </div>
          <p className="login__trust">
            <ShieldIcon size={14} /> {t("login.trust")}
          </p>
        </form>
      </section>
    </div>
  );
}
