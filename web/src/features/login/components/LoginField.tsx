// A labelled input of the login form: an icon or a leading control before the input, an
// optional action after it, and hints or errors below.
import type { ComponentType, InputHTMLAttributes, ReactNode } from "react";

type IconComponent = ComponentType<{ className?: string; size?: number }>;

export function LoginField({
  id,
  label,
  icon: Icon,
  lead,
  action,
  invalid = false,
  children,
  ...input
}: InputHTMLAttributes<HTMLInputElement> & {
  id: string;
  label: string;
  icon?: IconComponent;
  /** A control before the input, in place of an icon (the country menu). */
  lead?: ReactNode;
  /** A button after the input (Get Code). */
  action?: ReactNode;
  invalid?: boolean;
  /** Hints and errors under the input. */
  children?: ReactNode;
}) {
  return (
    <div className="field">
      <label className="field__label" htmlFor={id}>
        {label}
      </label>
      <div className={invalid ? "inputGroup inputGroup--invalid" : "inputGroup"}>
        {lead}
        {Icon ? <Icon className="inputGroup__icon" size={16} /> : null}
        <input id={id} className="inputGroup__input" {...input} />
        {action}
      </div>
      {children}
    </div>
  );
}
