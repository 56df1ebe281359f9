// Example bundle for the Zevozid shell: joins the guide named in the initial properties, prints
// what the live-tour module reports, and ends the application when the tour stops.
//
// Initial properties (all optional):
//   guideIp      the guide device's address; without it there is nothing to join
//   packages     tour parts to await, comma-separated (default "tourData")
//   tour, guide, serviceName   passed through to the join request
//   timeoutSeconds   give up after this long (default 120)
//   stayOpen     keep running without a guide (until the application is terminated)
'use strict';

function line(label, value) {
  console.log(value === undefined ? label : label + ' ' + JSON.stringify(value));
}

function exitApp(status) {
  NativeModules.RNApplicationExit.exitApp(status);
}

function printConfig() {
  const config = NativeModules.RNConfig;
  line('RNConfig', {
    flavor: config.flavor,
    versionName: config.versionName,
    apiDomain: config.apiDomain,
    kioskMode: config.kioskMode,
    launchColour: config.launchColour,
  });
}

function joinTour(props) {
  const liveTours = NativeModules.REDideDuzirEzorira;
  const events = new NativeEventEmitter(liveTours);
  let finished = false;
  const finish = (status) => {
    if (finished) return;
    finished = true;
    exitApp(status);
  };

  events.addListener('TOUR_CONNECTED', (body) => {
    line('TOUR_CONNECTED', body);
    liveTours.getActiveTour((error, tour) => line('ACTIVE_TOUR', tour));
  });
  events.addListener('TOUR_SLIDE_RECEIVED', (body) => line('TOUR_SLIDE_RECEIVED', body));
  events.addListener('TOUR_STOPPED', () => {
    line('TOUR_STOPPED');
    finish(0);
  });

  liveTours.getVersionInfo((error, version) => line('VISITOR_VERSION', version));
  liveTours.connect({
    tour: String(props.tour || ''),
    guide: String(props.guide || ''),
    ipAddress: String(props.guideIp),
    serviceName: String(props.serviceName || ''),
    packages: String(props.packages || 'tourData'),
  });

  const seconds = Number(props.timeoutSeconds) > 0 ? Number(props.timeoutSeconds) : 120;
  setTimeout(() => {
    line('TIMEOUT', { seconds });
    liveTours.disconnect();
    finish(1);
  }, seconds * 1000);
}

function Zevozid(props) {
  line('INITIAL_PROPS', props);
  printConfig();
  if (props.guideIp) {
    joinTour(props);
  } else if (!props.stayOpen) {
    line('NO_GUIDE');
    exitApp(0);
  }
}

AppRegistry.registerComponent('Zevozid', () => Zevozid);
