// The native side of quitting, as the page calls it.
import { invokeValidated } from '../../ipc';

export const quitApp = (install: boolean) => invokeValidated('quit_app', { install });
export const restartApp = (install: boolean) => invokeValidated('restart_app', { install });
export const ackExitRequest = () => invokeValidated('ack_exit_request');
export const requestAppExit = () => invokeValidated('request_app_exit');
export const requestCopyOnRestart = (version: string) => invokeValidated('request_copy_on_restart', { version });
