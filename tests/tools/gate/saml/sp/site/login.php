<?php
// The service's login page (listed unsigned with action=login): it starts the
// company sign-in and, once back, names who signed in.
require '/usr/share/simplesamlphp/lib/_autoload.php';
$auth = new \SimpleSAML\Auth\Simple('default-sp');
$auth->requireAuth(['ReturnTo' => 'http://svc.example/login.php?action=login']);
$attributes = $auth->getAttributes();
echo 'signed in as ', htmlspecialchars($attributes['uid'][0] ?? '?'), "\n";
