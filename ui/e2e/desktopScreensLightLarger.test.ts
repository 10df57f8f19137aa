import { describeEveryPage } from './screenChecks';

describeEveryPage('light', 'larger');
