import { describeEveryPage } from './screenChecks';

describeEveryPage('light', 'default');
